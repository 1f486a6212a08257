#pragma once
// Drives a real `tarn-server --stdio` child over its standard streams the
// way the desktop does: frames with numbered seq and ack, requests on
// channels of their own, and their responses matched by channel.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace server_wire {

namespace fs = std::filesystem;
using tarn_core::json::Value;

inline std::string compact(const Value& value) { return tarn_core::json::write(value); }

/// A running server; killed with SIGKILL when dropped still running.
class ServerProcess {
 public:
  /// Starts the server with `args` after "--stdio"; the environment is the test's.
  explicit ServerProcess(std::vector<std::string> args = {}) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> argv = {TARN_SERVER_BINARY, "--stdio"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      std::vector<char*> c;
      for (auto& a : argv) c.push_back(a.data());
      c.push_back(nullptr);
      ::execv(c[0], c.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    to_ = in[1];
    from_ = out[0];
    errors_ = err[0];
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {to_, from_, errors_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  /// Writes one frame whose JSON text is `text`, prefixed by its length.
  void send_text(const std::string& text) {
    std::string bytes(4, '\0');
    const auto n = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(n >> (8 * (3 - i)) & 0xff);
    bytes += text;
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t w = ::write(to_, rest.data(), rest.size());
      if (w <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
  }
  /// Sends a frame on `channel` with the next seq and the last seq seen as ack.
  void send(std::uint32_t channel, const std::string& body) {
    if (!holding_) sent_ack_ = ack_;
    send_text("{\"channel\":" + std::to_string(channel) + ",\"seq\":" + std::to_string(++seq_) +
              ",\"ack\":" + std::to_string(sent_ack_) + ",\"body\":" + body + "}");
  }
  /// While held, frames repeat the ack they had, as a desktop that lost the answers.
  void hold_acks(bool hold) { holding_ = hold; }
  /// The desktop's greeting, then the server's; its journal member (or null).
  Value hello() {
    send_text(R"({"channel":0,"seq":0,"ack":0,"body":{"type":"hello","data":{"version":5}}})");
    auto frame = next_frame();
    EXPECT_TRUE(frame.has_value());
    if (!frame) return Value();
    const Value* data = frame->as_object()->find("body")->as_object()->find("data");
    const Value* journal = data ? data->as_object()->find("journal") : nullptr;
    return journal ? *journal : Value();
  }

  /// The next frame from the server within `limit`, parsed; none at the end.
  std::optional<Value> next_frame(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::string prefix;
    if (!read_exactly(prefix, 4, limit)) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : prefix) n = n << 8 | static_cast<unsigned char>(c);
    std::string text;
    if (!read_exactly(text, n, limit)) return std::nullopt;
    auto parsed = tarn_core::json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    if (!parsed) return std::nullopt;
    const Value* seq = parsed->as_object()->find("seq");
    if (seq && seq->as_u64()) ack_ = *seq->as_u64();
    return std::move(*parsed);
  }

  /// Sends a request on a fresh channel and waits for the response on that
  /// channel (frames on other channels are kept for later); the response's
  /// data, {"Ok":…} or {"Err":…}, as compact JSON.
  std::string request(const std::string& id, const std::string& request_json) {
    const std::uint32_t channel = next_channel_++;
    send(channel, R"({"type":"request","data":{"id":")" + id + R"(","request":)" + request_json + "}}");
    return response_on(channel);
  }
  /// Sends a request without waiting; the channel it went on.
  std::uint32_t send_request(const std::string& id, const std::string& request_json) {
    const std::uint32_t channel = next_channel_++;
    send(channel, R"({"type":"request","data":{"id":")" + id + R"(","request":)" + request_json + "}}");
    return channel;
  }
  /// The response on `channel`, waiting for it.
  std::string response_on(std::uint32_t channel) {
    if (auto kept = kept_.find(channel); kept != kept_.end()) {
      std::string out = kept->second;
      kept_.erase(kept);
      return out;
    }
    while (auto frame = next_frame()) {
      const auto* object = frame->as_object();
      const std::uint32_t on = static_cast<std::uint32_t>(*object->find("channel")->as_u64());
      const Value* body = object->find("body");
      const Value* type = body->as_object()->find("type");
      if (!type || *type->as_string() != "response") continue;
      const std::string data = compact(*body->as_object()->find("data"));
      if (on == channel) return data;
      kept_[on] = data;
    }
    ADD_FAILURE() << "no response on channel " << channel << "; stderr: " << error_text();
    return {};
  }
  /// Sends a ping, so the server sees the ack of everything read so far.
  void ack_all() {
    send(0, R"({"type":"ping"})");
    while (auto frame = next_frame()) {
      const Value* type = frame->as_object()->find("body")->as_object()->find("type");
      if (type && *type->as_string() == "pong") return;
    }
  }

  /// Closes the server's input and waits for it: its exit status.
  int finish() {
    ::close(to_);
    to_ = -1;
    return wait();
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void kill9() {
    ::kill(pid_, SIGKILL);
    wait();
  }
  /// Everything the server wrote on standard error, once it has ended.
  std::string error_text() {
    std::string text;
    char buffer[4096];
    ::fcntl(errors_, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = ::read(errors_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  /// What is left on standard output, once it has ended.
  std::string rest_of_output() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(from_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  bool read_exactly(std::string& into, std::size_t n, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (into.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(from_, buffer, std::min(sizeof buffer, n - into.size()));
      if (got <= 0) return false;
      into.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int to_ = -1, from_ = -1, errors_ = -1;
  std::uint64_t seq_ = 0;
  std::uint64_t ack_ = 0;
  std::uint64_t sent_ack_ = 0;
  bool holding_ = false;
  std::uint32_t next_channel_ = 1;
  std::map<std::uint32_t, std::string> kept_;
};

/// A request id from a small number, hyphenated.
inline std::string request_id(unsigned n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return text;
}

}  // namespace server_wire
