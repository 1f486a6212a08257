#pragma once
// Test helpers of the performance capture: a real settings store in a temp
// folder, workers that start nothing, and a live stream that only counts.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config_store.hpp"
#include "performance/capture.hpp"
#include "support/temp_env.hpp"

namespace tarn::performance::test {

struct CountingEndpoint final : LiveEndpoint {
  std::string address = "http://127.0.0.1:1/v1/live";
  std::string secret = std::string(64, 'a');
  std::vector<LiveMetrics> published;
  std::shared_ptr<std::atomic<int>> stops = std::make_shared<std::atomic<int>>(0);
  const std::string& url() const override { return address; }
  const std::string& token() const override { return secret; }
  void publish(const LiveMetrics& metrics) override { published.push_back(metrics); }
  void stop() override { ++*stops; }
};

/// A capture whose thread start is only counted, over a settings file with the switch as given.
struct CaptureBench {
  std::filesystem::path root = test_support::make_temp_dir("perf");
  std::shared_ptr<config::ConfigStore> settings;
  int thread_starts = 0;
  bool thread_fails = false;
  bool with_live = true;
  std::shared_ptr<std::atomic<int>> live_stops = std::make_shared<std::atomic<int>>(0);
  PerformanceCapture capture{CaptureWorkers{
      .start_thread = [this](auto, auto, auto, std::uint32_t) {
        if (thread_fails) return false;
        ++thread_starts;
        return true;
      },
      .start_live = [this]() -> std::unique_ptr<LiveEndpoint> {
        if (!with_live) return nullptr;
        auto endpoint = std::make_unique<CountingEndpoint>();
        endpoint->stops = live_stops;
        return endpoint;
      }}};

  explicit CaptureBench(bool enabled = true) {
    test_support::write_file(root / "config.json", "{}");
    settings = std::make_shared<config::ConfigStore>(root / "config.json", root);
    switch_to(enabled);
  }
  void switch_to(bool enabled) {
    auto config = settings->snapshot_config();
    config.performance.enabled = enabled;
    (void)settings->update_settings(config);
  }
  std::expected<PerformanceStatus, PerformanceError> start() { return set_active(capture, *settings, {}, true); }
  std::expected<PerformanceStatus, PerformanceError> stop() { return set_active(capture, *settings, {}, false); }
  CaptureState& state() { return capture.core()->state; }
};

}  // namespace tarn::performance::test
