/*
 * Starts the hook hub as shared state, then connects it to the tool dispatcher and to the remote
 * state. Both later steps look the hub up in the application state, so they do nothing until it is
 * registered there.
 */
#include "agents/hub_setup.hpp"

#include "core/agents/hook_hub.hpp"
#include "remote/remote_state.hpp"

namespace tarn::agents {

using tarn_core::agents::HookHub;

namespace {

class HubToolRoute final : public remote::AgentToolRoute {
 public:
  explicit HubToolRoute(std::shared_ptr<HookHub> hub) : hub_(std::move(hub)) {}
  std::expected<tarn_core::json::Value, std::string> route_tool_request(const std::string& session_id,
                                                                        const std::string& tool,
                                                                        const tarn_core::json::Value& arguments) override {
    return hub_->route_tool_request(session_id, tool, arguments);
  }

 private:
  // Shared ownership keeps the hub alive for as long as this route exists.
  std::shared_ptr<HookHub> hub_;
};

}  // namespace

void setup_hook_hub(AppHandle& app, const std::filesystem::path& home) { app.state.manage(HookHub::start(home)); }

void install_hub_handlers(AppHandle& app, ToolServices services) {
  auto hub = app.state.try_get<HookHub>();
  if (!hub) return;
  hub->set_tool_handler(make_tool_dispatcher(std::move(services)));
}

void link_hub_to_remote(AppHandle& app) {
  auto hub = app.state.try_get<HookHub>();
  auto remote_state = app.state.try_get<remote::RemoteState>();
  // Linking needs both states; if either is absent, the step ends silently and the remote state
  // gets no route.
  if (hub && remote_state) remote_state->set_agent_tools(std::make_shared<HubToolRoute>(std::move(hub)));
}

}  // namespace tarn::agents
