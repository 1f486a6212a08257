#include "agents/hub_setup.hpp"

#include "core/agents/hook_hub.hpp"

namespace tarn::agents {

using tarn_core::agents::HookHub;

void setup_hook_hub(AppHandle& app, const std::filesystem::path& home) { app.state.manage(HookHub::start(home)); }

void install_hub_handlers(AppHandle& app, ToolServices services) {
  auto hub = app.state.try_get<HookHub>();
  if (!hub) return;
  hub->set_tool_handler(make_tool_dispatcher(std::move(services)));
}

}  // namespace tarn::agents
