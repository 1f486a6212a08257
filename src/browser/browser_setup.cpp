/*
 * Wires the browser into the application's shared state in steps that depend on each other. The
 * BrowserService is built and registered first; the agents' bridge and the exit step then look it
 * up there and do nothing when it is absent. What the service draws on, such as the frame sink and
 * the settings, is likewise looked up once during its setup, so it has to be registered before
 * that.
 */
#include "browser/browser_setup.hpp"

#include "base/events.hpp"
#include "browser/agent_browser_bridge.hpp"
#include "browser/browser_service.hpp"
#include "browser/config_access_settings.hpp"
#include "browser/page_windows.hpp"
#include "config/config_store.hpp"
#include "browser/engine_build.hpp"
#include "browser/preview_pages.hpp"
#include "browser/shipped_engine.hpp"
#include "core/log.hpp"
#include "core/release.hpp"

namespace tarn::browser {

void install_shipped_engine_at_start(const std::filesystem::path& home, const std::filesystem::path& executable_dir) {
  constexpr std::string_view kLogTarget = "tarn::browser";
  const auto shipped = executable_dir / "engine" / ("release-" + std::string(tarn_core::release::kDesktopVersion));
  // The result has three outcomes: an error is logged as a warning and the start goes on, true is
  // logged as an install, and false passes silently.
  const auto installed = install_shipped_engine(home, shipped);
  if (!installed) {
    tarn_core::log::warn(kLogTarget, "the engine beside the program could not be installed: {}",
                         engine_error_message(installed.error()));
  } else if (*installed) {
    tarn_core::log::info(kLogTarget, "installed the engine beside the program from {}", shipped.native());
  }
}

void setup_browser_service(AppHandle& app, const std::filesystem::path& home) {
  // The lambda holds its own copy of the handle, so it does not depend on the caller's reference
  // after this call; a failed emit is dropped.
  auto events = std::make_shared<BrowserEvents>([app](std::string_view name, std::string payload) mutable {
    (void)events::emit_json(app, name, std::move(payload));
  });
  // Without a window shell (tests, headless modes) pages make no pictures.
  std::shared_ptr<FrameSink> frames = app.state.try_get<FrameSink>();
  auto service = BrowserService::create(home, std::move(events), std::move(frames), engine_public_key());
  service->set_page_windows(app.state.try_get<PageWindows>());
  if (auto store = app.state.try_get<config::ConfigStore>()) {
    // Read afresh at each start of the engine and each page it opens.
    service->set_memory_limit([store] { return store->snapshot_config().browser.memory_limit_mib; });
  }
  auto pages = std::make_shared<PreviewPages>();
  // Has to come before the two moves below, which leave both pointers empty.
  if (auto remote = app.state.try_get<remote::RemoteState>()) close_pages_of_stopped_previews(remote, service, pages);
  app.state.manage(std::move(service));
  app.state.manage(std::move(pages));
}

void setup_agent_browser_bridge(AppHandle& app) {
  auto service = app.state.try_get<BrowserService>();
  if (!service) return;
  auto owners = std::make_shared<SessionOwners>();
  // Registered by copy, so the bridge below and later lookups share the one object.
  app.state.manage(owners);
  auto activity = std::make_shared<AgentActivityEvents>([app](std::string_view name, std::string payload) mutable {
    (void)events::emit_json(app, name, std::move(payload));
  });
  app.state.manage(std::make_shared<AgentBrowserBridge>(
      std::move(service), config_access_settings(app.state.try_get<config::ConfigStore>()), std::move(activity),
      std::move(owners)));
}

void close_browser_at_exit(AppHandle& app) {
  if (auto service = app.state.try_get<BrowserService>()) service->close_browser();
}

}  // namespace tarn::browser
