/*
 * Wires a recording to its sampling thread and live stream, then puts the capture in the
 * application state and, when a settings store is given, installs a callback there that stops a
 * recording once the switch is off.
 */
#include "performance/live/capture_setup.hpp"

#include <utility>

#include "performance/live/live_endpoint.hpp"
#include "performance/live/sampling_loop.hpp"

namespace tarn::performance::live {

CaptureWorkers desktop_workers() {
  return CaptureWorkers{
      .start_thread = start_sampling_thread,
      // Without a stream the recording goes on; nothing is reported.
      .start_live = []() -> std::unique_ptr<LiveEndpoint> {
        auto started = start_live_endpoint();
        if (!started) return nullptr;
        return std::move(*started);
      },
  };
}

std::shared_ptr<PerformanceCapture> setup_performance_capture(AppHandle& app,
                                                              const std::shared_ptr<config::ConfigStore>& settings) {
  auto capture = std::make_shared<PerformanceCapture>(desktop_workers());
  app.state.manage(capture);
  if (settings) {
    // The callback holds both objects weakly, so it keeps neither alive; when either is already
    // gone, the call does nothing.
    std::weak_ptr<PerformanceCapture> weak_capture = capture;
    std::weak_ptr<config::ConfigStore> weak_settings = settings;
    settings->install_performance_switch([weak_capture, weak_settings] {
      auto held = weak_capture.lock();
      auto store = weak_settings.lock();
      if (held && store) stop_if_disabled(*held, *store);
    });
  }
  return capture;
}

}  // namespace tarn::performance::live
