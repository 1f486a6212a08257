/*
 * Gives the terminal benchmarks a live daemon and ready-made requests to send it. BenchDaemon runs
 * the server on its own thread, returns once the daemon answers a probe or the wait runs out, and
 * on destruction requests a shutdown and joins. Its folder lies in one scratch directory per
 * process, so successive daemons use the same path.
 */
#pragma once
// Shared pieces of the terminal-daemon benchmarks: a daemon on a thread of
// the benchmark process and a client that collects a session's output.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "pty_daemon/client.hpp"
#include "pty_daemon/history.hpp"
#include "pty_daemon/server.hpp"

namespace pty_bench {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline fs::path scratch_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "tarn-pty-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable string.
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return dir;
}

class BenchDaemon {
 public:
  BenchDaemon() : folder_(scratch_dir() / "pty-v1") {
    thread_ = std::thread([this] {
      pty_daemon::server::DaemonOptions options{"bench", nullptr, std::chrono::hours(1), pty_daemon::history::open_store};
      (void)pty_daemon::server::run_daemon(folder_, options);
    });
    // Polls for at most 500 x 10 ms, about 5 s.
    for (int i = 0; i < 500 && !pty_daemon::client::probe(folder_); ++i) std::this_thread::sleep_for(10ms);
  }
  ~BenchDaemon() {
    if (auto c = pty_daemon::client::connect_and_start(folder_)) {
      (void)pty_daemon::client::send_request(*c, pty_daemon::request::Shutdown{});
      (void)pty_daemon::client::read_reply(*c, 5s);
    }
    // A std::thread must be joined before it is destroyed, and this one uses folder_.
    thread_.join();
  }
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
  std::thread thread_;
};

inline pty_daemon::request::Create command(std::string id, std::string program, std::vector<std::string> args) {
  pty_daemon::request::Create create;
  create.id = std::move(id);
  create.cwd = scratch_dir().string();
  create.program = std::move(program);
  create.args = std::move(args);
  create.cols = 200;
  create.rows = 50;
  return create;
}

}  // namespace pty_bench
