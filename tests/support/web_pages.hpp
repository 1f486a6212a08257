#pragma once
// Test helper: a web server on 127.0.0.1 with fixed pages, for browser tests
// that load real addresses without leaving the machine.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.hpp"

namespace test_support {

/// A web server on 127.0.0.1 answering every request for a path in `pages`
/// with that HTML (others get 404), until it goes.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    listener_ = tarn_core::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(listener_.get(), 16);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
    for (std::thread& client : clients_) client.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  /// Whether a request for `path` has come.
  bool requested(const std::string& path) const {
    std::lock_guard hold(lock_);
    return requested_.contains(path);
  }

 private:
  void serve() {
    while (!stop_) {
      tarn_core::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) return;
      // Each connection apart: a browser opens some ahead of time and sends nothing on them.
      clients_.emplace_back([this, client = std::move(client)]() mutable { answer(std::move(client)); });
    }
  }

  void answer(tarn_core::UniqueFd client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd ready{client.get(), POLLIN, 0};
      if (::poll(&ready, 1, 50) == 0) {
        if (stop_) return;
        continue;
      }
      const ssize_t got = ::read(client.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const auto start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    {
      std::lock_guard hold(lock_);
      requested_.insert(path);
    }
    const auto found = pages_.find(path);
    const std::string body = found == pages_.end() ? "not here" : found->second;
    const std::string reply = std::string(found == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                              "\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  std::map<std::string, std::string> pages_;
  mutable std::mutex lock_;
  std::set<std::string> requested_;
  tarn_core::UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> clients_;  // only the accepting thread adds to it
};

}  // namespace test_support
