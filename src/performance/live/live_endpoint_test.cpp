#include "performance/live/live_endpoint.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/config_store.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "performance/capture.hpp"
#include "performance/live/capture_setup.hpp"
#include "performance/performance_commands.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::performance::live {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHost = "127.0.0.1:4000";
const std::string kToken(64, 'f');

std::string head_with(std::string_view extra, std::string_view authorization = "Bearer " + kToken,
                      std::string_view line = "GET /v1/live HTTP/1.1") {
  return std::string(line) + "\r\nHost: " + std::string(kHost) + "\r\nAuthorization: " + std::string(authorization) +
         std::string(extra);
}

TEST(LiveRequestCheck, AcceptsOnlyTheExactRequest) {
  struct Case {
    std::string head;
    bool allowed;
  };
  std::string changed = kToken;
  changed.back() = 'e';
  const std::vector<Case> cases = {
      {head_with(""), true},
      {"GET /v1/live HTTP/1.1\r\nHOST: 127.0.0.1:4000\r\nauthorization:   Bearer " + kToken + "\t", true},
      {head_with("\r\nAccept: text/event-stream"), true},
      {"GET /v1/live HTTP/1.1\r\nAuthorization: Bearer " + kToken, false},
      {"GET /v1/live HTTP/1.1\r\nHost: 127.0.0.1:4000", false},
      {"GET /v1/live HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAccept: text/event-stream", false},
      {head_with("\r\nHost: 127.0.0.1:4000"), false},
      {head_with("\r\nAuthorization: Bearer " + kToken), false},
      {"GET /v1/live HTTP/1.1\r\nHost: localhost:4000\r\nAuthorization: Bearer " + kToken, false},
      {"GET /v1/live HTTP/1.1\r\nHost: 127.0.0.1:4001\r\nAuthorization: Bearer " + kToken, false},
      {head_with("", "bearer " + kToken), false},
      {head_with("", "Bearer  " + kToken), false},
      {head_with("", "Bearer " + changed), false},
      {head_with("", "Bearer " + kToken + "0"), false},
      {head_with("\r\nOrigin: http://127.0.0.1:4000"), false},
      {head_with("\r\nContent-Length: 0"), false},
      {head_with("\r\nTransfer-Encoding: chunked"), false},
      {head_with("", "Bearer " + kToken, "GET /v1/live?x=1 HTTP/1.1"), false},
      {head_with("", "Bearer " + kToken, "GET /v1/live HTTP/1.0"), false},
      {head_with("", "Bearer " + kToken, "HEAD /v1/live HTTP/1.1"), false},
      {head_with("", "Bearer " + kToken, "GET /v1/live HTTP/1.1 "), false},
      {head_with("\r\nX Bad: 1"), false},
      {head_with("\r\nNoColon"), false},
      {head_with("\r\n: empty name"), false},
      {head_with("\r\nX-Odd: a\x01" "b"), false},
      {head_with("\r\nX-Odd: \xff"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(request_is_allowed(c.head, kHost, kToken), c.allowed) << c.head;
}

TEST(LiveFrames, AFrameIsOneEventWithinItsBound) {
  LiveMetrics metrics{.unix_ms = 5};
  const auto frame = metrics_frame(metrics);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->starts_with("event: metrics\ndata: {\"schema_version\":1,\"unix_ms\":5,\"ui\":"));
  EXPECT_TRUE(frame->ends_with("}\n\n"));
  EXPECT_EQ(frame->find("daemon_sessions"), std::string::npos);
  std::string buffer(16380, 'x');
  EXPECT_TRUE(bounded_buffer_write(buffer, "abcd"));
  EXPECT_FALSE(bounded_buffer_write(buffer, "e"));
  EXPECT_EQ(buffer.size(), 16384u);
  EXPECT_EQ(kAccepted.size(), 138u);
  EXPECT_EQ(kRefused.size(), 89u);
  EXPECT_EQ(kBusy.size(), 99u);
}

std::uint16_t port_of(const std::string& url) {
  const auto colon = url.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

// A raw TCP client of the endpoint.
struct Client {
  tarn_core::UniqueFd fd;

  /// `receive_buffer`, when given, is set before connecting, so the window it offers stays that small.
  explicit Client(std::uint16_t port, int receive_buffer = 0) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receive_buffer > 0) {
      EXPECT_EQ(::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer), 0);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  explicit Client(tarn_core::UniqueFd taken) : fd(std::move(taken)) {}
  void send(std::string_view bytes) const {
    EXPECT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  /// What arrives until the text holds `wanted`, the peer closes, or the limit passes.
  std::string read_until(std::string_view wanted, std::chrono::milliseconds limit = 10s) const {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find(wanted) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      pollfd ready{fd.get(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
      if (got <= 0) {
        closed = true;
        break;
      }
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
  }
  /// Everything until the peer closes.
  std::string read_all() const { return read_until(std::string(1, '\0')); }
  mutable bool closed = false;
};

std::string request_for(const LiveEndpoint& endpoint, std::string_view extra = "") {
  return "GET /v1/live HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_of(endpoint.url())) +
         "\r\nAuthorization: Bearer " + endpoint.token() + std::string(extra) + "\r\n\r\n";
}

struct Endpoint {
  std::unique_ptr<RunningEndpoint> running;
  Endpoint() {
    auto started = start_live_endpoint();
    EXPECT_TRUE(started);
    if (started) running = std::move(*started);
  }
  std::uint16_t port() const { return port_of(running->url()); }
  std::string request(std::string_view extra = "") const { return request_for(*running, extra); }
};

TEST(LiveEndpoint, StreamsTheCurrentFrameAfterReadyAndEachNewOne) {
  Endpoint endpoint;
  ASSERT_TRUE(endpoint.running);
  EXPECT_TRUE(endpoint.running->url().starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(endpoint.running->url().ends_with("/v1/live"));
  EXPECT_EQ(endpoint.running->token().size(), 64u);
  EXPECT_EQ(endpoint.running->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  endpoint.running->publish(LiveMetrics{.unix_ms = 1});
  Client client(endpoint.port());
  client.send(endpoint.request());
  const std::string first = client.read_until("\"unix_ms\":1,");
  ASSERT_TRUE(first.starts_with(kAccepted)) << first;
  EXPECT_EQ(first.substr(kAccepted.size()), *metrics_frame(LiveMetrics{.unix_ms = 1}));
  endpoint.running->publish(LiveMetrics{.unix_ms = 2});
  EXPECT_EQ(client.read_until("\n\n"), *metrics_frame(LiveMetrics{.unix_ms = 2}));

  // A reader sends nothing after its request: one more byte ends its stream.
  client.send("x");
  client.read_all();
  EXPECT_TRUE(client.closed);
}

TEST(LiveEndpoint, RefusesWhatIsNotTheExactRequestWith403) {
  Endpoint endpoint;
  ASSERT_TRUE(endpoint.running);
  for (const std::string& bad : {endpoint.request("\r\nOrigin: http://evil.example"),
                                 endpoint.request() + "GET",
                                 "GET /v1/live HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(endpoint.port()) +
                                     "\r\n\r\n",
                                 std::string("GET /v1/live HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n")}) {
    Client client(endpoint.port());
    client.send(bad);
    EXPECT_EQ(client.read_all(), kRefused) << bad;
    EXPECT_TRUE(client.closed);
  }
  // A client that sends nothing is refused once its 2 s for the head have passed.
  Client silent(endpoint.port());
  const auto connected = std::chrono::steady_clock::now();
  EXPECT_EQ(silent.read_all(), kRefused);
  EXPECT_GE(std::chrono::steady_clock::now() - connected, 1900ms);
  // A head that never ends is refused once it reaches 4096 bytes.
  Client flood(endpoint.port());
  flood.send("GET /v1/live HTTP/1.1\r\nX-Fill: " + std::string(4096, 'a'));
  EXPECT_EQ(flood.read_all(), kRefused);
}

TEST(LiveEndpoint, AThirdReaderIsBusyAndAFourthIsClosedWithoutAnswer) {
  Endpoint endpoint;
  ASSERT_TRUE(endpoint.running);
  Client first(endpoint.port());
  first.send(endpoint.request());
  EXPECT_EQ(first.read_until(": ready\n\n"), kAccepted);
  Client second(endpoint.port());
  second.send(endpoint.request());
  EXPECT_EQ(second.read_until(": ready\n\n"), kAccepted);
  Client third(endpoint.port());
  // The third waits in the overflow slot for its request; the fourth finds it taken.
  Client fourth(endpoint.port());
  EXPECT_EQ(fourth.read_all(), "");
  EXPECT_TRUE(fourth.closed);
  third.send(endpoint.request());
  EXPECT_EQ(third.read_all(), kBusy);

  // Stopping closes every stream without a last event.
  endpoint.running->stop();
  EXPECT_EQ(first.read_all(), "");
  EXPECT_TRUE(first.closed);
}

TEST(LiveEndpoint, AReaderLeftWithoutNewsGetsAKeepaliveAfterFifteenSeconds) {
  Endpoint endpoint;
  ASSERT_TRUE(endpoint.running);
  endpoint.running->publish(LiveMetrics{.unix_ms = 3});
  Client client(endpoint.port());
  client.send(endpoint.request());
  const std::string frame = *metrics_frame(LiveMetrics{.unix_ms = 3});
  EXPECT_EQ(client.read_until(frame), std::string(kAccepted) + frame);
  const auto framed = std::chrono::steady_clock::now();
  // Nothing more is published: the silence is counted from the frame, and the
  // keepalive is all that comes after it.
  EXPECT_EQ(client.read_until(kKeepalive, 17s), kKeepalive);
  EXPECT_GE(std::chrono::steady_clock::now() - framed, 14900ms);
  EXPECT_FALSE(client.closed);
}

// The endpoint's own end of the connection whose client end is `client`.
int served_end_of(int client) {
  sockaddr_in mine{};
  socklen_t size = sizeof mine;
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &size) != 0) return -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    size = sizeof peer;
    if (fd == client || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if (peer.sin_family == AF_INET && peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr) {
      return fd;
    }
  }
  return -1;
}

// Reads a stream on its own thread for as long as it runs.
class BackgroundReader {
 public:
  explicit BackgroundReader(std::uint16_t port) : client_(port) {}
  void start(const std::string& request) {
    client_.send(request);
    thread_ = std::jthread([this](std::stop_token stop) {
      // Stopping shuts the socket, which ends the blocking read below.
      std::stop_callback wake(stop, [this] { ::shutdown(client_.fd.get(), SHUT_RDWR); });
      while (!stop.stop_requested()) {
        char chunk[4096];
        const ssize_t got = ::read(client_.fd.get(), chunk, sizeof chunk);
        std::lock_guard lock(mutex_);
        if (got <= 0) {
          ended_ = true;
          changed_.notify_all();
          return;
        }
        text_.append(chunk, static_cast<std::size_t>(got));
        changed_.notify_all();
      }
    });
  }
  std::size_t frames() {
    std::lock_guard lock(mutex_);
    return count_frames();
  }
  /// Waits until at least `count` frames arrived; false when the limit passed or the stream ended first.
  bool wait_frames(std::size_t count, std::chrono::seconds limit = 15s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_frames() >= count || ended_; }) && !ended_;
  }

 private:
  std::size_t count_frames() const {
    std::size_t count = 0;
    for (auto at = text_.find("event: metrics\n"); at != std::string::npos; at = text_.find("event: metrics\n", at + 1)) {
      ++count;
    }
    return count;
  }

  Client client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool ended_ = false;
  std::jthread thread_;
};

// A recording as the desktop runs it: the real sampling thread and stream.
struct Recording {
  std::filesystem::path root = test_support::make_temp_dir("perf");
  std::shared_ptr<config::ConfigStore> settings;
  PerformanceCapture capture{desktop_workers()};
  const LiveEndpoint* live = nullptr;

  Recording() {
    test_support::write_file(root / "config.json", "{}");
    settings = std::make_shared<config::ConfigStore>(root / "config.json", root);
    auto config = settings->snapshot_config();
    config.performance.enabled = true;
    EXPECT_TRUE(settings->update_settings(config));
    EXPECT_TRUE(set_active(capture, *settings, {}, true));
    std::lock_guard lock(capture.core()->mutex);
    live = capture.core()->state.live.get();
  }
  ~Recording() { (void)set_active(capture, *settings, {}, false); }
  std::size_t samples() {
    std::lock_guard lock(capture.core()->mutex);
    return capture.core()->state.samples.size();
  }
};

TEST(LiveEndpoint, AReaderThatStopsReadingIsDroppedWhileTheOtherStreamsAndTheCaptureSamples) {
  Recording recording;
  ASSERT_NE(recording.live, nullptr);
  const std::uint16_t port = port_of(recording.live->url());
  const std::string request = request_for(*recording.live);

  // Frames faster than the 2 s cycle, published as the capture thread does, under the capture lock.
  // The 20 ms between them is the point: a steady stream for the stalled reader to fall behind on.
  std::jthread feeder([&recording](std::stop_token stop) {
    std::mutex pace;
    std::condition_variable_any tick;
    for (std::int64_t n = 1; !stop.stop_requested(); ++n) {
      {
        std::lock_guard lock(recording.capture.core()->mutex);
        if (recording.capture.core()->state.live) recording.capture.core()->state.live->publish(LiveMetrics{.unix_ms = n});
      }
      std::unique_lock lock(pace);
      tick.wait_for(lock, stop, 20ms, [] { return false; });
    }
  });

  Client stalled(port, 1);
  stalled.send(request);
  ASSERT_TRUE(stalled.read_until(": ready\n\n").starts_with(kAccepted));
  // Loopback sockets buffer megabytes; a small send buffer on the endpoint's
  // end of this one connection lets it fill within seconds, not hours.
  const int served = served_end_of(stalled.fd.get());
  ASSERT_GE(served, 0);
  const int small = 1;
  ASSERT_EQ(::setsockopt(served, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const std::size_t samples_before = recording.samples();

  BackgroundReader reading(port);
  reading.start(request);
  ASSERT_TRUE(reading.wait_frames(10));

  // While the stalled reader holds its place a third one is told the service
  // is busy; once it is dropped, a new one is let in.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool let_in = false;
  while (!let_in && std::chrono::steady_clock::now() < deadline) {
    Client probe(port);
    probe.send(request);
    let_in = probe.read_until("\r\n\r\n", 5s).starts_with("HTTP/1.1 200 OK");
  }
  ASSERT_TRUE(let_in);
  const std::size_t frames_at_drop = reading.frames();

  // The stalled reader finds the end of its stream behind what was buffered for it.
  const std::string kept = stalled.read_all();
  EXPECT_TRUE(stalled.closed);
  EXPECT_NE(kept.find("event: metrics\n"), std::string::npos);
  // The other reader never stopped, and the capture went on sampling.
  EXPECT_TRUE(reading.wait_frames(frames_at_drop + 10));
  EXPECT_TRUE(test_support::wait_for([&] { return recording.samples() >= samples_before + 2; }, 10s));
}

TEST(LiveEndpoint, TheCopiedCommandReadsTheStreamWithCurl) {
  ASSERT_TRUE(tarn_core::process::on_path("curl")) << "curl is missing; scripts/setup installs it";
  Endpoint endpoint;
  ASSERT_TRUE(endpoint.running);
  endpoint.running->publish(LiveMetrics{.unix_ms = 77});
  const std::string line = live_connection_command(endpoint.running->url(), endpoint.running->token());
  // The token travels on curl's standard input, never among its arguments.
  EXPECT_EQ(line.find("curl --disable --config - --noproxy 127.0.0.1 --no-buffer --fail --silent --show-error \"" +
                      endpoint.running->url() + "\""),
            line.find("curl"));
  auto child = tarn_core::process::spawn({.program = "sh", .args = {"-c", line}},
                                         {.out = tarn_core::process::Stdio::Pipe});
  ASSERT_TRUE(child);
  const Client reader(tarn_core::UniqueFd(child->take_stdout()));
  const std::string text = reader.read_until("\"unix_ms\":77,");
  child->kill_tree();
  (void)child->wait();
  EXPECT_TRUE(text.starts_with(": ready\n\nevent: metrics\ndata: {\"schema_version\":1,\"unix_ms\":77,")) << text;
}

}  // namespace
}  // namespace tarn::performance::live
