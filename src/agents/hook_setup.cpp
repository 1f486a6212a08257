/*
 * Discovers the hook targets at setup and uses the result twice: a copy feeds the background
 * install, the original becomes managed application state.
 */
#include "agents/hook_setup.hpp"

#include <pthread.h>

#include <memory>
#include <system_error>
#include <thread>

#include "core/agents/hook_install.hpp"
#include "core/agents/hook_targets.hpp"
#include "core/thread_name.hpp"

namespace tarn::agents {

namespace ta = tarn_core::agents;

void setup_hook_targets(AppHandle& app, const std::filesystem::path& user_home, const std::filesystem::path& home,
                        const std::optional<std::filesystem::path>& program) {
  std::optional<std::string> relay;
  if (program) relay = program->string();
  auto targets = std::make_shared<ta::HookTargets>(ta::hook_targets::discover_hook_targets(user_home, home, relay));
  try {
    // The closure holds its own copy, so the detached thread can outlive this function and never
    // touches the object handed to the application state below.
    std::thread([copy = *targets] {
      tarn_core::name_this_thread("browser-tools-install");
      ta::hook_install::install_browser_tools(copy);
    }).detach();
  } catch (const std::system_error&) {
    // Start without the refresh; the next start tries again.
  }
  app.state.manage(std::move(targets));
}

}  // namespace tarn::agents
