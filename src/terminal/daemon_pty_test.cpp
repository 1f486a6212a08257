#include "terminal/daemon_pty.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/write_all.hpp"
#include "pty_daemon/daemon_test_support.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::terminal::daemon_host {
namespace {

using tarn_core::write_all;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace pty_daemon::testing_support;

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string out = text.str();
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Stands between the desktop and a real daemon as a folder of its own: while
// it drops output, what the daemon sends the desktop is lost on the way, as
// output a desktop fell behind on is, and `cut` ends every connection, as the
// daemon does to such a desktop. While it holds answers, the daemon's answers
// to requests wait until the session's exit has passed, as when the program
// ends before the daemon's thread sends the answer to the input that ended it.
// Everything else passes as it is.
class LossyRelay {
 public:
  explicit LossyRelay(const fs::path& daemon_folder)
      : folder_(test_support::make_temp_dir("relay")), daemon_address_(file_text(daemon_folder / "address")) {
    const std::string address = (folder_ / "relay.sock").string();
    std::ofstream(folder_ / "address") << address;
    std::ofstream(folder_ / "token") << file_text(daemon_folder / "token");
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::strncpy(at.sun_path, address.c_str(), sizeof at.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 8) != 0) {
      ADD_FAILURE() << "the relay cannot listen at " << address;
    }
    acceptor_ = std::thread([this] { accept_all(); });
  }
  ~LossyRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    cut();
    for (auto& pair : pairs_) pair.join();
    for (const int fd : open_) ::close(fd);
    ::close(listener_);
  }

  const fs::path& folder() const { return folder_; }
  void drop_output(bool on) { dropping_ = on; }
  void hold_answers(bool on) { holding_ = on; }
  bool dropped(std::string_view text) {
    std::lock_guard hold(mutex_);
    return dropped_.find(text) != std::string::npos;
  }
  void cut() {
    std::lock_guard hold(mutex_);
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  void accept_all() {
    while (!stopping_) {
      const int desktop = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (desktop < 0) return;
      const int daemon = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un at{};
      at.sun_family = AF_UNIX;
      std::strncpy(at.sun_path, daemon_address_.c_str(), sizeof at.sun_path - 1);
      if (::connect(daemon, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(daemon);
        ::close(desktop);
        continue;
      }
      std::lock_guard hold(mutex_);
      open_.insert(open_.end(), {desktop, daemon});
      pairs_.emplace_back([this, desktop, daemon] { relay(desktop, daemon); });
    }
  }

  void relay(int desktop, int daemon) {
    std::string pending;  // the daemon's bytes short of a line end
    std::string held;     // answers waiting for the exit
    std::vector<char> buffer(65536);
    while (true) {
      pollfd fds[2] = {{desktop, POLLIN, 0}, {daemon, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) break;
      if (fds[0].revents != 0) {
        const ssize_t n = ::read(desktop, buffer.data(), buffer.size());
        if (n <= 0 || !write_all(daemon, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
      }
      if (fds[1].revents != 0) {
        const ssize_t n = ::read(daemon, buffer.data(), buffer.size());
        if (n <= 0) break;
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        std::size_t from = 0;
        bool passed = true;
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', from)) {
          const std::string_view line(pending.data() + from, end + 1 - from);
          from = end + 1;
          const auto message = pty_daemon::parse_daemon_message(line.substr(0, line.size() - 1));
          if (dropping_) {
            if (const auto* output = message ? std::get_if<pty_daemon::message::Output>(&*message) : nullptr) {
              std::lock_guard hold(mutex_);
              dropped_ += output->data;
              continue;
            }
          }
          if (holding_ && message &&
              (std::holds_alternative<pty_daemon::message::Ok>(*message) ||
               std::holds_alternative<pty_daemon::message::Error>(*message))) {
            held += line;
            continue;
          }
          if (!(passed = write_all(desktop, line))) break;
          if (message && std::holds_alternative<pty_daemon::message::Exit>(*message) && !held.empty()) {
            if (!(passed = write_all(desktop, held))) break;
            held.clear();
          }
        }
        pending.erase(0, from);
        if (!passed) break;
      }
    }
    ::shutdown(desktop, SHUT_RDWR);
    ::shutdown(daemon, SHUT_RDWR);
  }

  fs::path folder_;
  std::string daemon_address_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> dropping_{false};
  std::atomic<bool> holding_{false};
  std::mutex mutex_;
  std::string dropped_;
  std::vector<int> open_;  // closed once every pair's thread has ended
  std::vector<std::thread> pairs_;
  std::thread acceptor_;
};

// What the handles give until a chunk holds `text`, within a minute.
std::string read_through(PtyHandles& handles, std::string_view text) {
  auto reading = std::async(std::launch::async, [&] {
    std::string seen;
    while (seen.find(text) == std::string::npos) {
      auto next = handles.read_numbered();
      if (!next || !*next) break;
      seen += (*next)->data;
    }
    return seen;
  });
  if (reading.wait_for(60s) != std::future_status::ready) handles.release();  // ends the wait
  return reading.get();
}

// The desktop's handles of session `id` through `relay` (a view that keeps 100
// rows of scrollback), once its output says "ready"; none, the test failed, if not.
std::unique_ptr<PtyHandles> attached_when_ready(LossyRelay& relay, const std::string& id) {
  auto connection = open_connection(relay.folder());
  if (!connection) {
    ADD_FAILURE() << connection.error();
    return nullptr;
  }
  auto handles = attach_daemon_pty(std::move(*connection), relay.folder(), id, 80, 24, [] { return 100; });
  if (!handles) {
    ADD_FAILURE() << handles.error();
    return nullptr;
  }
  if (read_through(**handles, "ready").find("ready") == std::string::npos) {
    ADD_FAILURE() << id << " never said it was ready";
    return nullptr;
  }
  return std::move(*handles);
}

// A cut while the session printed more than the daemon keeps: the screen
// starts over from the daemon's copy, and says how much was dropped only
// where that copy leaves some of the rows a view keeps (100 of scrollback
// and 24 on screen) free, so that what was dropped could still have shown.
TEST(DaemonPty, AfterACutOnlyOutputAViewCouldStillHoldIsSaidToBeDropped) {
  struct Case {
    std::string what;
    std::string flood;
    bool said;
  };
  const std::vector<Case> cases = {
      {"short lines far past the scrollback", "seq 1 300000", false},
      {"long lines, fewer than the view keeps",
       "i=0; while [ $i -lt 120 ]; do head -c 20000 /dev/zero | tr '\\0' y; echo; i=$((i+1)); done", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocalDaemon daemon;
    Peer peer = connect(daemon.folder());
    peer.send(shell_command("flood", "echo ready; read go; " + c.flood + "; echo flooded; exec sleep 600"));
    ASSERT_TRUE(peer.until<pty_daemon::message::Created>());
    LossyRelay relay(daemon.folder());
    auto handles = attached_when_ready(relay, "flood");
    ASSERT_TRUE(handles);

    relay.drop_output(true);
    ASSERT_TRUE(handles->write("\n"));
    ASSERT_TRUE(test_support::wait_for([&] { return relay.dropped("flooded"); }, 60s));
    relay.drop_output(false);
    relay.cut();
    const std::string screen = read_through(*handles, "flooded");
    ASSERT_NE(screen.find("flooded"), std::string::npos) << "the desktop attached again";
    EXPECT_NE(screen.find("\x1b" "c"), std::string::npos) << "the screen started over";
    const std::size_t said = screen.find(" bytes of older output were dropped]");
    EXPECT_EQ(said != std::string::npos, c.said) << screen.substr(0, 200);
    if (said != std::string::npos) {
      // Of the 2.4 MB printed, the daemon keeps its last MiB.
      const std::size_t start = screen.rfind('[', said) + 1;
      std::string digits;
      for (char ch : screen.substr(start, said - start)) {
        if (ch != ',') digits += ch;
      }
      EXPECT_GT(std::stoull(digits), 1'000'000u) << screen.substr(start, said - start);
    }
    handles->release();
    peer.send(pty_daemon::request::Kill{"flood"});
  }
}

// The daemon answers a request on the connection's thread and tells of the
// program's end from another: the input that ends the program may be
// answered after the exit. It was taken all the same, and says so.
TEST(DaemonPty, InputThatEndsTheProgramIsTakenWhenItsAnswerFollowsTheExit) {
  LocalDaemon daemon;
  Peer peer = connect(daemon.folder());
  peer.send(shell_command("ends", "echo ready; read line; echo \"got $line\""));
  ASSERT_TRUE(peer.until<pty_daemon::message::Created>());
  LossyRelay relay(daemon.folder());
  auto handles = attached_when_ready(relay, "ends");
  ASSERT_TRUE(handles);

  relay.hold_answers(true);
  const auto wrote = handles->write("last\n");
  EXPECT_TRUE(wrote) << wrote.error();
  EXPECT_NE(read_through(*handles, "got last").find("got last"), std::string::npos);
  EXPECT_EQ(handles->wait(), 0);
  handles->release();
  peer.send(pty_daemon::request::Kill{"ends"});
}

}  // namespace
}  // namespace tarn::terminal::daemon_host
