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

bool hand_to_daemon(const std::string& session, const std::string& harness, const std::string& payload) {
  const char* folder = std::getenv(tarn_core::agents::hub_address::kDaemonDirVar);
  if (folder == nullptr) return false;
  auto stream = client::connect_within(folder, 1s);
  if (!stream) return false;
  auto connection = client::DaemonConnection{client::spawn_reader(*stream), *stream};
  if (!client::send_request(connection, pty_daemon::request::Event{session, harness, payload})) return false;
  const auto reply = client::read_reply(connection, 1s);
  const auto* message = std::get_if<pty_daemon::Message>(&reply);
  return message != nullptr && std::holds_alternative<pty_daemon::message::Ok>(*message);
}

}  // namespace

std::optional<int> hook_relay_mode(const Args& args) {
  return tarn_core::agents::hook_relay::run_hook_relay(args, {.fallback = hand_to_daemon});
}

std::optional<int> cli_mode(const Args& args) { return tarn_core::agents::tool_transport::cli_tool_transport(args, {}); }

}  // namespace tarn::agents
