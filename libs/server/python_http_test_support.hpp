#pragma once
// A real `python3 -m http.server` serving a folder, for the tunnel and port
// tests: started in the folder, on a port the system picks, and stopped
// with its process group when the test ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/process.hpp"

namespace tarn_server::test_http {

class PythonHttpServer {
 public:
  /// Serves `folder` on `bind` ("127.0.0.1" or "::1"); `port()` is none when it did not start.
  explicit PythonHttpServer(const std::filesystem::path& folder, const std::string& bind = "127.0.0.1") {
    tarn_core::process::Command command;
    command.program = "python3";
    command.args = {"-u", "-m", "http.server", "0", "--bind", bind};
    command.cwd = folder;
    auto child = tarn_core::process::spawn(command, {.out = tarn_core::process::Stdio::Pipe});
    if (!child) {
      ADD_FAILURE() << child.error().message;
      return;
    }
    child_ = std::move(*child);
    out_ = child_->take_stdout();
    // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
    std::string text;
    char buffer[256];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find(" port ") == std::string::npos || text.find(" (", text.find(" port ")) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) break;
      const ssize_t got = ::read(out_, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    const auto at = text.find(" port ");
    if (at == std::string::npos) {
      ADD_FAILURE() << "http.server did not say its port: " << text;
      return;
    }
    port_ = static_cast<std::uint16_t>(std::stoul(text.substr(at + 6)));
  }
  ~PythonHttpServer() {
    if (child_) {
      child_->kill(SIGKILL);
      (void)child_->wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  PythonHttpServer(const PythonHttpServer&) = delete;
  PythonHttpServer& operator=(const PythonHttpServer&) = delete;

  std::optional<std::uint16_t> port() const { return port_; }
  int pid() const { return child_ ? child_->pid() : -1; }

 private:
  std::optional<tarn_core::process::Child> child_;
  int out_ = -1;
  std::optional<std::uint16_t> port_;
};

}  // namespace tarn_server::test_http
