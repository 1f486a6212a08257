/*
 * Runs the door end to end inside one process: a small hub answers on a real Unix socket,
 * `HubDoor` serves a scratch folder in front of it, and `door_exchange` plays the client. The
 * hub's answer carries the request's length and last byte, so one string comparison shows whether
 * a request arrived whole. The tests also look at what lies outside the answer: files left in the
 * folder, inotify watches held, and which failure comes back in what time. The hub is built before
 * the door that is given its path, and outlives it.
 */
#include "core/agents/hub_door.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/unique_fd.hpp"
#include "support/proc_files.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn_core::agents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hub_client::Failure;

// A stand-in hub on a real socket: it reads each request whole (to its
// Content-Length), runs `on_request`, and answers with its length and the
// request's last byte, or, when told, closes without a word.
class EchoHub {
 public:
  // The socket is bound and listening before the thread starts, so a client can connect as soon as
  // the constructor returns, even if the thread has not reached `accept4` yet.
  explicit EchoHub(fs::path path) : path_(std::move(path)) {
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array is copied: the zeroed last byte keeps the path terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.get(), 16), 0);
    thread_ = std::thread([this] {
      for (;;) {
        UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (peer.get() < 0) return;
        std::string request;
        char buffer[65536];
        for (;;) {
          // The end of the headers is searched for again after each read, since a request may come
          // in many pieces. With the blank line at offset 100 and a Content-Length of 50, reading
          // stops at 100 + 4 + 50 = 154 bytes.
          const auto head_end = request.find("\r\n\r\n");
          if (head_end != std::string::npos) {
            const auto length_at = request.find("Content-Length: ");
            const std::size_t length = std::stoul(request.substr(length_at + 16));
            if (request.size() >= head_end + 4 + length) break;
          }
          const ssize_t got = ::recv(peer.get(), buffer, sizeof buffer, 0);
          if (got <= 0) break;
          request.append(buffer, static_cast<std::size_t>(got));
        }
        if (on_request) on_request();
        if (silent_) continue;
        const std::string answer = "HTTP/1.1 200 OK\r\n\r\n" + std::to_string(request.size()) + request.back();
        (void)::send(peer.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    });
  }
  // Shutting the listener makes the blocked `accept4` fail, which is the thread's one way out.
  // Without it the join would wait forever, and the join must come before the members the thread
  // uses are destroyed.
  ~EchoHub() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  const fs::path& path() const { return path_; }
  void go_silent() { silent_ = true; }
  std::function<void()> on_request;  // set before the first request

 private:
  fs::path path_;
  UniqueFd listener_;
  std::atomic<bool> silent_{false};
  std::thread thread_;
};

TEST(HubDoor, ARequestLeftInTheDoorGetsTheHubsAnswerWholeAndNothingStaysBehind) {
  const fs::path scratch = test_support::make_temp_dir("door");
  EchoHub hub(scratch / "hub.sock");
  auto door = HubDoor::open(scratch / "door", hub.path().string());
  ASSERT_TRUE(door) << door.error();
  EXPECT_EQ(fs::status(scratch / "door").permissions(), fs::perms::owner_all);

  // Well over the hub's 65536-byte buffer, so the request takes several reads. The single "z" at
  // the end differs from the filler: a lost tail changes both the length and the last byte in the
  // answer.
  const std::string body(300'000, 'b');
  const std::string request = hub_client::build_request("/agent-tool", "A: 1", "B: 2", body + "z");
  const std::string expected = "HTTP/1.1 200 OK\r\n\r\n" + std::to_string(request.size()) + "z";
  // Several at once, as a turn's hooks and tool calls come.
  std::vector<std::thread> callers;
  // The callers only count here, and the check waits until they are joined: an ASSERT would merely
  // leave the lambda, not the test.
  std::atomic<int> whole{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      auto answer = door_exchange(scratch / "door", request, {.write_limit = 5s, .read_limit = 20s});
      if (answer && *answer == expected) ++whole;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(whole, 8);
  // A limit of 8 bytes cuts the answer right after "HTTP/1.1", and a cut answer still counts as a
  // success.
  auto cut = door_exchange(scratch / "door", request, {.write_limit = 5s, .read_limit = 20s, .read_at_most = 8});
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, "HTTP/1.1");
  EXPECT_TRUE(fs::is_empty(scratch / "door"));

  // `door` is an expected around a unique_ptr, so this destroys the `HubDoor` itself, and its
  // destructor has to remove the folder.
  door->reset();
  EXPECT_FALSE(fs::exists(scratch / "door"));
}

// The inotify instances of this process that watch `folder`.
int watches_of(const fs::path& folder) {
  // The kernel lists an inotify descriptor's watches in its fdinfo, naming each watched inode in
  // hex. The spaces around the number keep inode 1a from matching 1ab. The result is -1 when the
  // folder cannot be read, which no real count can equal.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return -1;
  const std::string inode = fmt::format(" ino:{:x} ", info.st_ino);
  int watching = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_error;
    if (fs::read_symlink(fd.path(), link_error).string() != "anon_inode:inotify") continue;
    const std::string info_text = test_support::proc_text("/proc/self/fdinfo/" + fd.path().filename().string());
    if (info_text.find(inode) != std::string::npos) ++watching;
  }
  return watching;
}

TEST(HubDoor, AClientWaitsForItsAnswerWithoutAWatchOfItsOwn) {
  // Letting go of a watch holds a process for milliseconds (the kernel waits
  // out every other watcher), and a hook's exit with it: while a client
  // waits, the folder is watched by the door alone.
  const fs::path scratch = test_support::make_temp_dir("door-wake");
  EchoHub hub(scratch / "hub.sock");
  // Starts at -2, apart from the -1 of `watches_of`, so a failure shows whether the callback never
  // ran or the folder was missing.
  std::atomic<int> watching{-2};
  // The hub calls this after reading the request and before answering, so the client is certainly
  // still waiting. Client and door share this process, so a watch of the client's would make the
  // count 2.
  hub.on_request = [&] { watching = watches_of(scratch / "door"); };
  auto door = HubDoor::open(scratch / "door", hub.path().string());
  ASSERT_TRUE(door) << door.error();
  const std::string request = hub_client::build_request("/agent-gate", "A: 1", "B: 2", "{}z");
  auto answer = door_exchange(scratch / "door", request, {.write_limit = 5s, .read_limit = 20s});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "HTTP/1.1 200 OK\r\n\r\n" + std::to_string(request.size()) + "z");
  EXPECT_EQ(watching, 1) << "the client watched the folder too";
  EXPECT_TRUE(fs::is_empty(scratch / "door"));
}

TEST(HubDoor, AClientStillGetsTheAnswerOfADoorThatDoesNotWakeIt) {
  // A door that leaves the answer file and writes nothing to the client's FIFO.
  const fs::path door = test_support::make_temp_dir("door-quiet");
  std::thread server([&] {
    fs::path request;
    const auto left = [&] {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(door, ec)) {
        if (entry.path().extension() == ".req") request = entry.path();
      }
      return !request.empty();
    };
    // Gives up when no request turns up, so the join below cannot hang.
    if (!test_support::wait_for(left)) return;
    const fs::path part = fs::path(request).replace_extension(".out");
    // The file is written under another name and then renamed, so the client never finds a
    // half-written answer. The leading 0 belongs to the file and not to the answer: the client is
    // expected to return the text after it.
    test_support::write_file(part, "0HTTP/1.1 200 OK\r\n\r\nquiet");
    fs::rename(part, fs::path(request).replace_extension(".ans"));
    fs::remove(request);
  });
  auto answer = door_exchange(door, "GET / HTTP/1.1\r\n\r\n", {.write_limit = 5s, .read_limit = 20s});
  // Joined before the assertions, because an ASSERT returns at once and destroying a running
  // thread would end the program.
  server.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "HTTP/1.1 200 OK\r\n\r\nquiet");
  EXPECT_TRUE(fs::is_empty(door));
}

TEST(HubDoor, WhatDoesNotAnswerIsAFailureWithinTheLimits) {
  const fs::path scratch = test_support::make_temp_dir("door-fail");
  EchoHub hub(scratch / "hub.sock");
  const std::string request = hub_client::build_request("/agent-gate", "A: 1", "B: 2", "{}");
  {
    auto door = HubDoor::open(scratch / "door", hub.path().string());
    ASSERT_TRUE(door) << door.error();
    hub.go_silent();
    auto silent = door_exchange(scratch / "door", request, {.write_limit = 5s, .read_limit = 20s});
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), Failure::NoAnswer);  // the hub closed without a word
  }
  {
    // The door opens although no hub listens there: the socket is tried per request, and the
    // failed connection reaches the client as Connect. The block above has already destroyed the
    // first door, which used the same folder.
    auto nowhere = HubDoor::open(scratch / "door", (scratch / "no-hub.sock").string());
    ASSERT_TRUE(nowhere) << nowhere.error();
    auto refused = door_exchange(scratch / "door", request, {.write_limit = 5s, .read_limit = 20s});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Failure::Connect);
  }
  // A folder nobody serves: the request is taken back once the limits pass.
  fs::create_directory(scratch / "unserved");
  const auto started = std::chrono::steady_clock::now();
  // The limits add up to 100 + 200 + 100 = 400 ms; the 10 s bound below leaves room for a slow
  // machine.
  auto unserved = door_exchange(scratch / "unserved", request, {.write_limit = 100ms, .read_limit = 200ms});
  ASSERT_FALSE(unserved);
  EXPECT_EQ(unserved.error(), Failure::NoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(fs::is_empty(scratch / "unserved"));
  // With no folder the request cannot even be left, hence Connect and not NoAnswer.
  auto missing = door_exchange(scratch / "gone", request, {.write_limit = 100ms, .read_limit = 200ms});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Failure::Connect);
}

}  // namespace
}  // namespace tarn_core::agents
