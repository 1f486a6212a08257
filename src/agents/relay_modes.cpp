#include "agents/relay_modes.hpp"

#include <chrono>
#include <cstdlib>

#include "core/agents/hook_relay.hpp"
#include "core/agents/hub_address.hpp"
#include "core/agents/tool_transport.hpp"
#include "pty_daemon/client.hpp"

namespace tarn::agents {
namespace {

using namespace std::chrono_literals;
namespace client = pty_daemon::client;

void hand_to_daemon(const std::string& session, const std::string& harness, const std::string& payload) {
  const char* folder = std::getenv(tarn_core::agents::hub_address::kDaemonDirVar);
  if (folder == nullptr) return;
  auto stream = client::connect_within(folder, 1s);
  if (!stream) return;
  auto connection = client::DaemonConnection{client::spawn_reader(*stream), *stream};
  if (!client::send_request(connection, pty_daemon::request::Event{session, harness, payload})) return;
  (void)client::read_reply(connection, 1s);
}

}  // namespace

std::optional<int> hook_relay_mode(const Args& args) {
  return tarn_core::agents::hook_relay::run_hook_relay(args, {.fallback = hand_to_daemon});
}

std::optional<int> cli_mode(const Args& args) { return tarn_core::agents::tool_transport::cli_tool_transport(args, {}); }

}  // namespace tarn::agents
