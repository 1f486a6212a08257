/*
 * Tries the arguments as the MCP relay first, then as the hook relay, whose fallback passes a hook
 * to the terminal daemon when the environment names a daemon folder.
 */
#include "agents/relay_modes.hpp"

#include <cstdlib>

#include "core/agents/hook_relay.hpp"
#include "core/agents/hub_address.hpp"
#include "core/agents/mcp_relay_client.hpp"
#include "pty_daemon/client.hpp"

namespace tarn::agents {
namespace {

bool hand_to_daemon(const std::string& session, const std::string& harness, const std::string& payload) {
  const char* folder = std::getenv(tarn_core::agents::hub_address::kDaemonDirVar);
  // Without the variable this is false and no daemon is contacted.
  return folder != nullptr && pty_daemon::client::deliver_hook_event(folder, session, harness, payload);
}

}  // namespace

std::optional<int> hook_relay_mode(const Args& args) {
  if (auto relayed = tarn_core::agents::mcp_relay_client::run_mcp_relay(args, {})) return relayed;
  return tarn_core::agents::hook_relay::run_hook_relay(args, {.fallback = hand_to_daemon});
}

}  // namespace tarn::agents
