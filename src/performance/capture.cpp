/*
 * Runs the start, stop, discard and intake of a capture, changing CaptureState under the mutex in
 * CaptureCore. A start hands the next generation to the thread starter, empties the old queues and
 * sets the active flag. From then on a UI report must match the flag and the generation and keep
 * its limits before it reaches a queue. Stopping clears the flag and moves the stream out under
 * the lock, then stops the stream once the lock is released. The recorded entries stay until a
 * discard or the next start.
 */
#include "performance/capture.hpp"

#include <algorithm>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "config/config_store.hpp"

namespace tarn::performance {
namespace {

constexpr std::chrono::milliseconds kCoalesce{250};
// Both ends are inclusive: delays of 50 and 300000 ms are kept, 49 and 300001 are ignored.
constexpr std::uint32_t kLeastDelay = 50;
constexpr std::uint32_t kMostDuration = 300000;
// One millisecond under kWindow, so an accepted observation is not already due for removal: at the
// same `now`, an age of 299999 ms stays and 300000 ms would go.
constexpr std::uint32_t kMostAge = 299999;

// The age of `at` at `now`; never negative.
Clock::duration age(Clock::time_point at, Clock::time_point now) { return at < now ? now - at : Clock::duration{}; }

// Tests the whole queue instead of stopping at the first young entry. Observations are appended in
// order of arrival but dated back by their age, so the front need not be the oldest.
template <typename Queue, typename Instant>
void drop_old(Queue& queue, Clock::time_point now, Instant instant) {
  std::erase_if(queue, [&](const auto& entry) { return age(instant(entry), now) >= kWindow; });
}

// Takes no lock; the caller holds it so that the three values describe one moment.
PerformanceStatus read_status(const CaptureState& state) { return {state.active, state.generation, state.has_data()}; }

// An empty figure takes any value; after that only a larger one replaces it, so 90 followed by 40
// stays 90.
void raise(std::optional<std::uint32_t>& figure, std::uint32_t value) {
  if (!figure || *figure < value) figure = value;
}

bool duration_fits(UiObservationKind kind, std::uint32_t duration) {
  switch (kind) {
    case UiObservationKind::FrameGap:
      return duration >= 34 && duration <= kMostDuration;
    case UiObservationKind::InputToFrame:
      return duration >= 1 && duration <= kMostDuration;
    default:
      // The remaining kinds carry no duration, so anything but 0 rejects them.
      return duration == 0;
  }
}

// Expects an observation that duration_fits has accepted. Timed kinds keep their maximum, the
// others set a flag that stays set until the summary is reset.
void note_figure(UiSummary& ui, const UiObservationInput& observation) {
  switch (observation.kind) {
    case UiObservationKind::FrameGap:
      raise(ui.max_frame_gap_ms, observation.duration_ms);
      break;
    case UiObservationKind::InputToFrame:
      raise(ui.max_input_to_frame_ms, observation.duration_ms);
      break;
    case UiObservationKind::TeamNodeExpand:
      ui.team_node_expanded = true;
      break;
    case UiObservationKind::TeamPan:
      ui.team_panned = true;
      break;
    case UiObservationKind::BotStream:
      ui.bot_stream_seen = true;
      break;
  }
}

// Stops the recording and hands its stream out, to be stopped after the lock is released.
std::unique_ptr<LiveEndpoint> switch_off(CaptureState& state) {
  state.active = false;
  // Leaves null behind, so a second call returns null and the same stream is not stopped twice.
  return std::exchange(state.live, nullptr);
}

void stop_endpoint(std::unique_ptr<LiveEndpoint> endpoint) {
  if (endpoint) endpoint->stop();
}

}  // namespace

std::string_view error_message(PerformanceError error) {
  switch (error) {
    case PerformanceError::NotEnabled:
      return "Enable performance capture in Settings first";
    case PerformanceError::StartFailed:
      return "Could not start performance capture";
    case PerformanceError::NoData:
      return "Collect a performance sample before exporting";
    case PerformanceError::ExportBusy:
      return "A performance report is already being exported";
    case PerformanceError::DiscardRefused:
      return "Stop recording before discarding, or reload the current capture";
    case PerformanceError::SaveFailed:
      return "Could not save the performance report";
  }
  // Each enumerator returns above, so this answers only a value outside the enumeration.
  return "Could not save the performance report";
}

PerformanceCapture::PerformanceCapture(CaptureWorkers workers) : workers_(std::move(workers)) {}

// The core is shared, so another holder may outlive this object; it then finds the state marked
// inactive.
PerformanceCapture::~PerformanceCapture() {
  std::unique_ptr<LiveEndpoint> live;
  {
    std::lock_guard lock(core_->mutex);
    live = switch_off(core_->state);
  }
  stop_endpoint(std::move(live));
}

// Takes no lock itself; the intake functions below call it with the lock held.
void trim(CaptureState& state, Clock::time_point now) {
  drop_old(state.samples, now, [](const auto& entry) { return entry.first; });
  drop_old(state.ui_delays, now, [](const UiDelayEntry& entry) { return entry.at; });
  drop_old(state.ui_observations, now, [](const UiObservationEntry& entry) { return entry.at; });
}

// Does not trim first, so has_data also counts entries that have outgrown the window but are still
// queued.
PerformanceStatus status(PerformanceCapture& capture) {
  std::lock_guard lock(capture.core()->mutex);
  return read_status(capture.core()->state);
}

std::expected<PerformanceStatus, PerformanceError> set_active(PerformanceCapture& capture,
                                                             const config::ConfigStore& settings, DaemonQuery daemon,
                                                             bool active) {
  auto& core = *capture.core();
  if (!active) {
    std::unique_ptr<LiveEndpoint> live;
    PerformanceStatus now;
    {
      std::lock_guard lock(core.mutex);
      // Stopping twice is no error: the second call just answers the current status.
      if (!core.state.active) return read_status(core.state);
      live = switch_off(core.state);
      // Read before the lock is released, so the answer describes this stop and not a start that
      // follows while the stream is closing.
      now = read_status(core.state);
    }
    stop_endpoint(std::move(live));
    return now;
  }
  // The thread and the stream start under the lock, so the thread's first
  // look finds its own generation in place.
  std::lock_guard lock(core.mutex);
  auto& state = core.state;
  // Checked before the active flag, so a start with the switch off is refused even while a
  // recording still runs.
  if (!settings.performance_enabled()) return std::unexpected(PerformanceError::NotEnabled);
  if (state.active) return read_status(state);
  const std::uint32_t next = state.generation + 1;
  const auto& workers = capture.workers();
  // Nothing in the state has changed yet, so a failed start keeps the old generation and its data.
  // An empty starter counts as a failure, since calling it would throw.
  if (!workers.start_thread || !workers.start_thread(capture.core(), capture.export_lock(), std::move(daemon), next)) {
    return std::unexpected(PerformanceError::StartFailed);
  }
  // Comes after the thread, so a failed thread start opens no stream. A null stream is accepted
  // and the recording runs without one.
  auto live = workers.start_live ? workers.start_live() : nullptr;
  state.samples.clear();
  state.ui_delays.clear();
  state.ui_observations.clear();
  stop_endpoint(std::exchange(state.live, std::move(live)));
  state.ui = {};
  state.generation = next;
  state.active = true;
  return read_status(state);
}

std::expected<PerformanceStatus, PerformanceError> discard_generation(PerformanceCapture& capture,
                                                                     std::uint32_t generation) {
  auto& core = *capture.core();
  std::lock_guard lock(core.mutex);
  auto& state = core.state;
  // Discarding leaves the generation as it is, so repeating the call succeeds on an empty capture.
  if (state.active || state.generation != generation) return std::unexpected(PerformanceError::DiscardRefused);
  state.samples.clear();
  state.ui_delays.clear();
  state.ui_observations.clear();
  // The stream's thread never takes the capture lock, so waiting for it here is safe.
  stop_endpoint(std::exchange(state.live, nullptr));
  state.ui = {};
  return read_status(state);
}

void stop_if_disabled(PerformanceCapture& capture, const config::ConfigStore& settings) {
  auto& core = *capture.core();
  std::unique_ptr<LiveEndpoint> live;
  {
    std::lock_guard lock(core.mutex);
    // Read under the lock, as in set_active, so this check and a start run one after the other.
    if (settings.performance_enabled()) return;
    live = switch_off(core.state);
  }
  stop_endpoint(std::move(live));
}

void ui_delay_at(PerformanceCapture& capture, std::uint32_t generation, std::uint32_t delay_ms, Clock::time_point now,
                 std::int64_t now_unix_ms) {
  if (delay_ms < kLeastDelay || delay_ms > kMostDuration) return;
  auto& core = *capture.core();
  std::lock_guard lock(core.mutex);
  auto& state = core.state;
  if (!state.active || state.generation != generation) return;
  // Done before merging, so the figure also sees delays that add no entry of their own.
  if (state.live) raise(state.ui.max_heartbeat_delay_ms, delay_ms);
  // Reports within 250 ms of an entry's first one merge into it, keeping the largest.
  if (!state.ui_delays.empty() && age(state.ui_delays.back().at, now) < kCoalesce) {
    auto& last = state.ui_delays.back();
    if (delay_ms > last.delay_ms) {
      // `at` stays at the first report, so a steady run cannot stretch one entry: reports at 0,
      // 100 and 249 ms share it, one at 250 ms opens the next.
      last.delay_ms = delay_ms;
      last.unix_ms = now_unix_ms;
    }
    return;
  }
  trim(state, now);
  state.ui_delays.push_back({now, now_unix_ms, delay_ms});
}

void ui_observations_at(PerformanceCapture& capture, std::uint32_t generation,
                        const std::vector<UiObservationInput>& observations, Clock::time_point now,
                        std::int64_t now_unix_ms) {
  // The size limit rejects the batch as a whole, while the checks in the loop skip single
  // observations.
  if (observations.empty() || observations.size() > 5) return;
  auto& core = *capture.core();
  std::lock_guard lock(core.mutex);
  auto& state = core.state;
  if (!state.active || state.generation != generation) return;
  trim(state, now);
  for (const auto& observation : observations) {
    if (observation.age_ms > kMostAge || !duration_fits(observation.kind, observation.duration_ms)) continue;
    const std::chrono::milliseconds back{observation.age_ms};
    // Dating back would pass the monotonic clock's epoch, as with `now` at 5 ms and an age of 10
    // ms.
    if (now.time_since_epoch() < back) continue;
    if (state.live) note_figure(state.ui, observation);
    // Evicts by arrival, not by date, which holds the queue at kMostObservations.
    if (state.ui_observations.size() >= kMostObservations) state.ui_observations.pop_front();
    // Both clocks move back by the same age: arrival at 5000 with age 100 is stored as 4900.
    state.ui_observations.push_back(
        {now - back, now_unix_ms - observation.age_ms, observation.duration_ms, observation.kind});
  }
}

std::optional<LiveCredentials> live_connection(PerformanceCapture& capture, const config::ConfigStore& settings) {
  auto& core = *capture.core();
  std::lock_guard lock(core.mutex);
  const auto& state = core.state;
  if (!state.active || !state.live || !settings.performance_enabled()) return std::nullopt;
  // The strings are copied under the lock, so the result stays valid after the stream is stopped
  // and destroyed.
  return LiveCredentials{state.live->url(), state.live->token()};
}

std::optional<LiveCredentials> live_connection_of(PerformanceCapture& capture, const config::ConfigStore& settings,
                                                  std::uint32_t generation) {
  auto& core = *capture.core();
  std::lock_guard lock(core.mutex);
  const auto& state = core.state;
  if (!state.active || state.generation != generation || !state.live || !settings.performance_enabled()) {
    return std::nullopt;
  }
  return LiveCredentials{state.live->url(), state.live->token()};
}

// The system clock can be set back or forward, so ages are measured with the steady Clock and this
// value only labels entries.
std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tarn::performance
