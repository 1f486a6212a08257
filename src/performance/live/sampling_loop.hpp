#pragma once
// The body of the thread "tarn-performance-capture": a sample every 2 s while
// its own generation records, the terminal daemon and Pss every eighth cycle.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "performance/capture.hpp"
#include "performance/live/process_sampler.hpp"

namespace tarn::performance::live {

inline constexpr std::chrono::seconds kSamplePeriod{2};

/// What one cycle samples with; the thread gives the real /proc sampler and clock.
struct LoopParts {
  std::function<LinuxSample(bool read_pss, const std::optional<DaemonIdentity>& daemon)> sample = sample_processes;
  /// Waits out the rest of the period; returns at once for a zero wait.
  std::function<void(std::chrono::steady_clock::duration)> pause;
};

/// Runs cycles until the capture stops or another generation replaces this one.
void sampling_loop(std::shared_ptr<CaptureCore> core, std::shared_ptr<std::mutex> keep_alive, DaemonQuery daemon,
                   std::uint32_t generation, LoopParts parts = {});

/// Starts the loop on its own detached thread; false when the thread cannot start.
bool start_sampling_thread(std::shared_ptr<CaptureCore> core, std::shared_ptr<std::mutex> keep_alive,
                           DaemonQuery daemon, std::uint32_t generation);

}  // namespace tarn::performance::live
