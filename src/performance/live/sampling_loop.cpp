/*
 * Repeats one cycle: ask the daemon when due, sample, then publish and store the result, and wait
 * out the period. The core mutex is held just to look at or change the capture state, not while
 * the daemon or /proc is read, so a slow read does not block other users of the state. Because the
 * capture can end in that gap, each cycle checks its generation before sampling and again before
 * storing. start_sampling_thread runs this loop on a detached thread that shares ownership of the
 * core.
 */
#include "performance/live/sampling_loop.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/thread_name.hpp"

namespace tarn::performance::live {
namespace {

// Call with the core mutex held. `active` alone is not enough: after a stop and a new start it is
// true again, but for another generation.
bool still_ours(const CaptureState& state, std::uint32_t generation) {
  return state.active && state.generation == generation;
}

}  // namespace

void sampling_loop(std::shared_ptr<CaptureCore> core, std::shared_ptr<std::mutex> keep_alive, DaemonQuery daemon,
                   std::uint32_t generation, LoopParts parts) {
  (void)keep_alive;
  std::uint64_t cycle = 0;
  // Kept across cycles, so the daemon is still recognised in the seven cycles without a query.
  std::optional<DaemonIdentity> identity;
  while (true) {
    {
      std::lock_guard lock(core->mutex);
      if (!still_ours(core->state, generation)) return;
    }
    const auto started = Clock::now();
    // True for cycles 0, 8, 16 and so on, so the first sample already has Pss and asks the daemon.
    const bool eighth = cycle % 8 == 0;
    std::optional<DaemonSessions> sessions;
    if (eighth && daemon) {
      if (auto reading = daemon()) {
        // An answer without an identity replaces the old one with a pid of 0 and no start time,
        // which the sampler cannot use, so nothing is left out. No answer at all keeps the former
        // identity.
        identity = reading->identity ? std::optional<DaemonIdentity>(DaemonIdentity{reading->identity->first,
                                                                                    reading->identity->second})
                                     : std::optional<DaemonIdentity>(DaemonIdentity{0, std::nullopt});
        sessions = reading->sessions;
      }
    }
    const auto sampled_at = Clock::now();
    const std::int64_t unix_ms = unix_ms_now();
    LinuxSample sample = parts.sample(eighth, identity);
    {
      std::lock_guard lock(core->mutex);
      auto& state = core->state;
      // The capture may have stopped or been replaced while the sample was taken; the sample is
      // then dropped.
      if (!still_ours(state, generation)) return;
      trim(state, sampled_at);
      // Taking and clearing in one step under the lock makes each UI figure count in one cycle
      // only.
      const UiSummary ui = std::exchange(state.ui, UiSummary{});
      if (state.live) {
        state.live->publish(LiveMetrics{.unix_ms = unix_ms,
                                        .ui = ui,
                                        .linux_summary = summarize_sample(sample),
                                        .daemon_sessions = sessions});
      }
      // Moves the sample away, so it must come after summarize_sample has read it.
      state.samples.emplace_back(sampled_at, CaptureSample{unix_ms, std::move(sample), sessions});
    }
    const auto spent = Clock::now() - started;
    if (parts.pause) {
      // A cycle that took 0.5 s waits 1.5 s, one that took 3 s waits zero; lost time is not made
      // up.
      parts.pause(spent < kSamplePeriod ? kSamplePeriod - spent : Clock::duration{});
    } else if (spent < kSamplePeriod) {
      std::this_thread::sleep_for(kSamplePeriod - spent);
    }
    ++cycle;
  }
}

bool start_sampling_thread(std::shared_ptr<CaptureCore> core, std::shared_ptr<std::mutex> keep_alive,
                           DaemonQuery daemon, std::uint32_t generation) {
  try {
    std::thread([core = std::move(core), keep_alive = std::move(keep_alive), daemon = std::move(daemon),
                 generation]() mutable {
      tarn_core::name_this_thread("tarn-performance-capture");
      sampling_loop(std::move(core), std::move(keep_alive), std::move(daemon), generation);
    }).detach();
  } catch (const std::system_error&) {
    // std::thread throws system_error when the system cannot start a thread.
    return false;
  }
  return true;
}

}  // namespace tarn::performance::live
