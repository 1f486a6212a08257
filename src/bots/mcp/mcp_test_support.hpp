#pragma once
// The fake MCP servers of tests/fakes/fake_mcp_server.py as the client's
// tests use them: a command entry for the standard-stream server, and a
// running HTTP server on a loopback port, ended with its process group.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::mcp::testing_support {

namespace json = tarn_core::json;

inline const std::string kFakeMcpServer = test_support::source_dir().string() + "/tests/fakes/fake_mcp_server.py";

/// The interpreter itself, not a launcher that would add variables of its own.
inline const std::string& python_program() {
  static const std::string path = [] {
    auto found = tarn_core::process::run({.program = "python3", .args = {"-c", "import sys; print(sys.executable)"}});
    EXPECT_TRUE(found && found->success()) << "python3 is needed for the fake MCP server";
    std::string out = found ? found->stdout_bytes : "";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }();
  return path;
}

/// An entry that starts the standard-stream fake with `extra` arguments.
inline json::Value stdio_entry(std::vector<std::string> extra, json::Object env = {}) {
  json::Array args{json::Value(kFakeMcpServer), json::Value("stdio")};
  for (auto& a : extra) args.emplace_back(std::move(a));
  json::Object entry{{"command", python_program()}, {"args", std::move(args)}};
  if (!env.empty()) entry.append("env", std::move(env));
  return json::Value(std::move(entry));
}

/// The fake's "http" or "sse" form, listening on 127.0.0.1 until destroyed.
class FakeMcpHttpServer {
 public:
  explicit FakeMcpHttpServer(const std::string& transport, std::vector<std::string> extra = {}) {
    tarn_core::process::Command command{.program = "python3", .args = {kFakeMcpServer, transport}};
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    auto child = tarn_core::process::spawn(
        command, {.in = tarn_core::process::Stdio::Null, .out = tarn_core::process::Stdio::Pipe,
                  .err = tarn_core::process::Stdio::Inherit, .own_group = true, .extra_fds = {}});
    EXPECT_TRUE(child) << "python3 is needed for the fake MCP server";
    if (!child) return;
    child_ = std::move(*child);
    out_ = child_.take_stdout();
    std::string line;
    char c = 0;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    port_ = line;
    EXPECT_FALSE(port_.empty()) << "the fake MCP server printed no port";
  }
  ~FakeMcpHttpServer() {
    child_.kill_tree();
    (void)child_.wait();
    if (out_ >= 0) ::close(out_);
  }
  FakeMcpHttpServer(const FakeMcpHttpServer&) = delete;
  FakeMcpHttpServer& operator=(const FakeMcpHttpServer&) = delete;

  /// "http://127.0.0.1:PORT" followed by `path`.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }

 private:
  tarn_core::process::Child child_;
  int out_ = -1;
  std::string port_;
};

}  // namespace tarn::bots::mcp::testing_support
