#pragma once
// Builds the program's one performance capture with its real workers (the
// sampling thread and the loopback stream) and ties it to the settings switch.

#include <memory>

#include "base/app_handle.hpp"
#include "config/config_store.hpp"
#include "performance/capture.hpp"

namespace tarn::performance::live {

/// The workers a recording starts in the desktop.
CaptureWorkers desktop_workers();

/// Registers the capture; turning the switch off in the settings stops a recording.
std::shared_ptr<PerformanceCapture> setup_performance_capture(AppHandle& app,
                                                              const std::shared_ptr<config::ConfigStore>& settings);

}  // namespace tarn::performance::live
