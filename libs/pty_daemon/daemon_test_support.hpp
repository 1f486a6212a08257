#pragma once
// Test helpers: a daemon served on a thread of the test process, and a client
// session that collects what the daemon pushes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "pty_daemon/client.hpp"
#include "pty_daemon/history.hpp"
#include "pty_daemon/server.hpp"
#include "support/temp_env.hpp"

namespace pty_daemon::testing_support {

using namespace std::chrono_literals;

/// A daemon in a fresh folder, on its own thread, shut down at the end.
class LocalDaemon {
 public:
  explicit LocalDaemon(std::chrono::nanoseconds idle = std::chrono::seconds(60))
      : folder_(test_support::make_temp_dir("daemon") / "pty-v1") {
    thread_ = std::thread([this, idle] {
      server::DaemonOptions options{"test", nullptr, idle, history::open_store};
      result_ = server::run_daemon(folder_, options).has_value();
    });
    for (int i = 0; i < 500 && !client::probe(folder_); ++i) std::this_thread::sleep_for(10ms);
  }
  ~LocalDaemon() {
    if (auto connection = client::connect_and_start(folder_)) {
      (void)client::send_request(*connection, request::Shutdown{});
      (void)client::read_reply(*connection, 5s);
    }
    thread_.join();
  }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::thread thread_;
  bool result_ = false;
};

/// One connection with everything it received so far.
struct Peer {
  client::DaemonConnection connection;

  void send(const Request& request) { ASSERT_TRUE(client::send_request(connection, request)); }

  /// The next message, or none after `timeout` or at the end of the stream.
  std::optional<Message> next(std::chrono::nanoseconds timeout = 5s) {
    auto got = client::read_reply(connection, timeout);
    if (auto* message = std::get_if<Message>(&got)) return std::move(*message);
    return std::nullopt;
  }

  /// Skips messages until one of type M arrives.
  template <typename M>
  std::optional<M> until(std::chrono::nanoseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto message = next(deadline - std::chrono::steady_clock::now());
      if (!message) return std::nullopt;
      if (auto* wanted = std::get_if<M>(&*message)) return std::move(*wanted);
    }
    return std::nullopt;
  }
};

inline Peer connect(const std::filesystem::path& folder) {
  auto connection = client::connect_and_start(folder);
  // Fails the test cleanly: going on would use the value of an error.
  if (!connection) throw std::runtime_error("cannot connect to the daemon: " + connection.error().message);
  return Peer{std::move(*connection)};
}

inline request::Create shell_command(std::string id, std::string script) {
  request::Create create;
  create.id = std::move(id);
  create.cwd = test_support::temp_root().string();
  create.program = "/bin/sh";
  create.args = {"-c", std::move(script)};
  create.cols = 80;
  create.rows = 24;
  return create;
}

}  // namespace pty_daemon::testing_support
