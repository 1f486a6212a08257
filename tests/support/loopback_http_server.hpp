#pragma once
// Test helper: an HTTP server on 127.0.0.1 that answers by path, one request
// per connection, with fixed answers a test can make trickle, stall or wait.

#include <poll.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

/// What the server answers on one path; an unknown path is a 404.
struct HttpAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bytes;
  /// Off: the body goes out in chunks, its length never announced.
  bool announce_length = true;
  /// When set, the body goes out one byte per this long after the head,
  /// until the client hangs up or the server ends.
  std::optional<std::chrono::milliseconds> trickle;
  /// When set, this many bytes of the body go out, then nothing more until the client hangs up.
  std::optional<std::size_t> stall_after;
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  explicit LoopbackHttpServer(std::map<std::string, HttpAnswer> answers) : LoopbackHttpServer() {
    std::lock_guard hold(lock_);
    answers_ = std::move(answers);
  }
  ~LoopbackHttpServer() {
    {
      std::lock_guard hold(lock_);
      stopping_ = true;
      held_ = false;
    }
    changed_.notify_all();
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket wake(io);
    boost::system::error_code ignored;
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }
  /// `path` answers `bytes` from now on.
  void put(const std::string& path, std::string bytes, bool announce_length = true) {
    std::lock_guard hold(lock_);
    answers_[path] = HttpAnswer{.bytes = std::move(bytes), .announce_length = announce_length};
  }
  /// From now on `path`'s body (already put) goes out one byte every `every`.
  void trickle(const std::string& path, std::chrono::milliseconds every) {
    std::lock_guard hold(lock_);
    answers_[path].trickle = every;
  }
  /// The paths asked for so far, in order.
  std::vector<std::string> requests() const {
    std::lock_guard hold(lock_);
    return requests_;
  }
  /// Requests for `path` wait until release() (or the server's end).
  void hold(const std::string& path) {
    std::lock_guard hold(lock_);
    held_path_ = path;
    held_ = true;
  }
  void release() {
    {
      std::lock_guard hold(lock_);
      held_ = false;
    }
    changed_.notify_all();
  }
  /// Waits up to 20 seconds until `path` has been asked for `times` times in all.
  bool wait_for_request(const std::string& path, std::size_t times = 1) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(20), [&] {
      return static_cast<std::size_t>(std::count(requests_.begin(), requests_.end(), path)) >= times;
    });
  }

 private:
  bool stopping() const {
    std::lock_guard hold(lock_);
    return stopping_;
  }

  void serve() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (stopping()) return;
      if (!error) answer(socket);
    }
  }

  // Waits up to `pause` for the client's hang-up (the end of its stream).
  static bool hung_up(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds pause) {
    pollfd hangup{socket.native_handle(), POLLIN, 0};
    return ::poll(&hangup, 1, static_cast<int>(pause.count())) != 0;
  }

  void answer(boost::asio::ip::tcp::socket& socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code error;
    http::read(socket, buffer, request, error);
    if (error) return;
    const std::string path(request.target());
    HttpAnswer answer{.status = 404};
    {
      std::unique_lock hold(lock_);
      requests_.push_back(path);
      changed_.notify_all();
      changed_.wait(hold, [&] { return !held_ || path != held_path_; });
      if (auto found = answers_.find(path); found != answers_.end()) answer = found->second;
    }
    if (answer.trickle || answer.stall_after) {
      paced_out(socket, answer);
      return;
    }
    http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
    response.keep_alive(false);
    for (const auto& [name, value] : answer.headers) response.set(name, value);
    response.body() = answer.bytes;
    if (answer.announce_length) {
      response.prepare_payload();
    } else {
      response.chunked(true);
    }
    http::write(socket, response, error);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
  }

  // The head at once, then the body as `answer` paces it; a hang-up or the
  // server's end stops it.
  void paced_out(boost::asio::ip::tcp::socket& socket, const HttpAnswer& answer) {
    namespace http = boost::beast::http;
    http::response<http::empty_body> head{static_cast<http::status>(answer.status), 11};
    head.keep_alive(false);
    for (const auto& [name, value] : answer.headers) head.set(name, value);
    head.content_length(answer.bytes.size());
    boost::system::error_code error;
    http::response_serializer<http::empty_body> serializer(head);
    http::write_header(socket, serializer, error);
    const std::size_t sending = std::min(answer.bytes.size(), answer.stall_after.value_or(answer.bytes.size()));
    for (std::size_t sent = 0; !error && sent < sending && !stopping();) {
      if (answer.trickle && hung_up(socket, *answer.trickle)) return;
      if (stopping()) return;
      const std::size_t n = answer.trickle ? 1 : sending;
      boost::asio::write(socket, boost::asio::buffer(&answer.bytes[sent], n), error);
      sent += n;
    }
    while (answer.stall_after && !error && !stopping() && !hung_up(socket, std::chrono::milliseconds(100))) continue;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, HttpAnswer> answers_;
  std::vector<std::string> requests_;
  std::string held_path_;
  bool held_ = false;
  bool stopping_ = false;
};

}  // namespace test_support
