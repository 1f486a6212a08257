#include "agents/hub_setup.hpp"

#include "agents/hook_hub.hpp"
#include "agents/tool_dispatch.hpp"
#include "orchestration/tools.hpp"

namespace tarn::agents {

void setup_hook_hub(AppHandle& app, const std::filesystem::path& home) { app.state.manage(HookHub::start(home)); }

void install_hub_handlers(AppHandle& app) {
  auto hub = app.state.try_get<HookHub>();
  if (!hub) return;
  // The browser plugs in here when it exists; the approval gate joins with
  // the bots, so gates answer 503 until then.
  ToolServices services;
  if (auto orchestration = app.state.try_get<orchestration::OrchestrationService>()) {
    services.orchestration = orchestration::tools::orchestration_tool_handler(orchestration);
  }
  hub->set_tool_handler(make_tool_dispatcher(std::move(services)));
}

}  // namespace tarn::agents
