#pragma once
// `--mcp-relay <bot> <server>`: the command a bot's engine starts for each of
// the bot's MCP servers. It carries no secret and starts no server: each
// JSON-RPC line read on standard input goes to the hook hub under the turn's
// session (TARN_SESSION_ID and its token), where the running Tarn talks to
// the real server, and each message the hub answers is written back as one
// line. It ends at the end of its input, and on any refusal.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_core::agents::mcp_relay_client {

inline constexpr std::string_view kFlag = "--mcp-relay";
inline constexpr std::size_t kLineLimit = 1'048'576;

struct RelayIo {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

/// Handles `args` (element 0 is the program) when element 1 is `--mcp-relay`,
/// giving the exit code (0 at the end of the input); nullopt otherwise.
std::optional<int> run_mcp_relay(const std::vector<std::string>& args, const RelayIo& io);

}  // namespace tarn_core::agents::mcp_relay_client
