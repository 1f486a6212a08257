// tarn-server: run by tarn-ide on SSH hosts over the ssh connection's streams.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/hook_relay.hpp"
#include "core/agents/tool_transport.hpp"
#include "core/release.hpp"
#include "server/host_services.hpp"
#include "server/stdio_server.hpp"

namespace {

using tarn_core::release::kServerVersion;
constexpr std::string_view kUsage =
    "usage: tarn-server --version | --stdio [host-id] | --cli <tool> | --pty-daemon <dir> (Linux)\n";

// `fputs` stops at a null byte, which the view itself doesn't promise; it works because `kUsage`
// spans a whole string literal.
int usage() {
  std::fputs(kUsage.data(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // With no argument the view stays empty, matches no mode and ends in `usage()`. Building it from
  // `argv[1]` then would read a null pointer.
  const std::string_view first = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
  if (first == "--cli") {
    // On a host, `list` always prints the catalogue offered when no session is named.
    if (argc >= 3 && std::string_view(argv[2]) == "list") ::unsetenv("TARN_SESSION_ID");
    return tarn_core::agents::tool_transport::cli_tool_transport(args, {}).value_or(1);
  }
  if (first == "--agent-hook" || first == "--agent-gate") {
    auto host = tarn_server::make_host_services();
    auto fallback = [&](const std::string& session, const std::string& harness, const std::string& payload) {
      return host->deliver_hook_to_daemon(session, harness, payload);
    };
    // No result from the relay exits 0 here, whereas `--cli` turns no result into 1. The fallback
    // holds `host` by reference, so `host` must stay alive until this call returns.
    return tarn_core::agents::hook_relay::run_hook_relay(args, {.fallback = fallback}).value_or(0);
  }
  if (first == "--version" && argc == 2) {
    // The view's length is passed as the precision, so the print doesn't depend on a terminating
    // null; `printf` takes that precision as an `int`.
    std::printf("tarn-server %.*s\n", static_cast<int>(kServerVersion.size()), kServerVersion.data());
    return 0;
  }
  if (first == "--stdio" && (argc == 2 || argc == 3)) {
    auto host = tarn_server::make_host_services();
    // `--stdio web1` makes `argc` 3 and the id "web1"; a bare `--stdio` passes no id, which
    // differs from an empty one.
    const std::optional<std::string> host_id = argc == 3 ? std::optional<std::string>(argv[2]) : std::nullopt;
    return tarn_server::run_stdio(host_id, STDIN_FILENO, STDOUT_FILENO, *host);
  }
  if (first == "--pty-daemon" && argc == 3) return tarn_server::make_host_services()->run_pty_daemon(argv[2]);
  return usage();
}
