#pragma once
// The short-lived modes that agents run from their terminals: the hook relay
// (`--agent-hook`, `--agent-gate`) and a bot's MCP relay (`--mcp-relay`). The
// tool CLI (`--cli`) is the app's, as it lists bots' tools too.

#include <optional>

#include "base/args.hpp"

namespace tarn::agents {

/// `--agent-hook` / `--agent-gate`: always exit code 0; a hook the hub did
/// not take goes to the terminal daemon of TARN_PTY_DAEMON_DIR. `--mcp-relay`:
/// 0 at the end of its input, else 1.
std::optional<int> hook_relay_mode(const Args& args);

}  // namespace tarn::agents
