#pragma once
// The performance capture: a rolling five-minute window of process samples,
// UI heartbeat delays and UI observations, recorded while the user asks and
// the settings allow it. Every activation gets a new generation, and every
// call that belongs to one capture names it, so late calls of an older
// recording never touch a newer one.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json_record.hpp"
#include "performance/sample_records.hpp"

namespace tarn::config {
class ConfigStore;
}

namespace tarn::performance {

using Clock = std::chrono::steady_clock;

enum class UiObservationKind { FrameGap, InputToFrame, TeamNodeExpand, TeamPan, BotStream };

/// One observation the UI reports.
struct UiObservationInput {
  UiObservationKind kind = UiObservationKind::FrameGap;
  std::uint32_t duration_ms = 0;
  /// How long before the call the event happened.
  std::uint32_t age_ms = 0;
};

struct PerformanceStatus {
  bool active = false;
  std::uint32_t generation = 0;
  bool has_data = false;
  friend bool operator==(const PerformanceStatus&, const PerformanceStatus&) = default;
};

/// The address and token of the running live stream.
struct LiveCredentials {
  std::string url;
  std::string token;
};

enum class PerformanceError { NotEnabled, StartFailed, NoData, ExportBusy, DiscardRefused, SaveFailed };

/// The one sentence the UI shows for `error`.
std::string_view error_message(PerformanceError error);

/// The live stream of one recording, as the capture holds it.
class LiveEndpoint {
 public:
  virtual ~LiveEndpoint() = default;
  virtual const std::string& url() const = 0;
  virtual const std::string& token() const = 0;
  /// Replaces the frame the readers get; called with the capture lock held.
  virtual void publish(const LiveMetrics& metrics) = 0;
  /// Closes every reader and waits for the stream's thread to end.
  virtual void stop() = 0;
};

struct UiDelayEntry {
  Clock::time_point at;
  std::int64_t unix_ms = 0;
  std::uint32_t delay_ms = 0;
};

struct UiObservationEntry {
  /// When the observed event happened: arrival minus its age.
  Clock::time_point at;
  std::int64_t unix_ms = 0;
  std::uint32_t duration_ms = 0;
  UiObservationKind kind = UiObservationKind::FrameGap;
};

struct CaptureState {
  std::deque<std::pair<Clock::time_point, CaptureSample>> samples;
  std::deque<UiDelayEntry> ui_delays;
  std::deque<UiObservationEntry> ui_observations;
  std::unique_ptr<LiveEndpoint> live;
  // The UI figures: gathered only while a live stream runs, taken by every cycle.
  UiSummary ui;
  std::uint32_t generation = 0;
  bool active = false;

  bool has_data() const { return !samples.empty() || !ui_delays.empty() || !ui_observations.empty(); }
};

/// The capture lock and what it guards.
struct CaptureCore {
  std::mutex mutex;
  CaptureState state;
};

/// The terminal daemon as one cycle learned it.
struct DaemonReading {
  /// pid and start ticks; absent when the start ticks were unknown.
  std::optional<std::pair<std::uint32_t, std::uint64_t>> identity;
  DaemonSessions sessions;
};
/// Asks the terminal daemon for its sessions' usage; none without a daemon or an answer.
using DaemonQuery = std::function<std::optional<DaemonReading>()>;

/// What a recording starts. The desktop gives the sampling thread and the
/// loopback stream; a start that fails answers false or null.
struct CaptureWorkers {
  std::function<bool(std::shared_ptr<CaptureCore> core, std::shared_ptr<std::mutex> export_lock, DaemonQuery daemon,
                     std::uint32_t generation)>
      start_thread;
  std::function<std::unique_ptr<LiveEndpoint>()> start_live;
};

/// The one capture of the program.
class PerformanceCapture {
 public:
  explicit PerformanceCapture(CaptureWorkers workers);
  ~PerformanceCapture();
  PerformanceCapture(const PerformanceCapture&) = delete;
  PerformanceCapture& operator=(const PerformanceCapture&) = delete;

  const std::shared_ptr<CaptureCore>& core() const { return core_; }
  /// Held through a whole export, so two never overlap.
  const std::shared_ptr<std::mutex>& export_lock() const { return export_lock_; }
  const CaptureWorkers& workers() const { return workers_; }

 private:
  std::shared_ptr<CaptureCore> core_ = std::make_shared<CaptureCore>();
  std::shared_ptr<std::mutex> export_lock_ = std::make_shared<std::mutex>();
  CaptureWorkers workers_;
};

inline constexpr std::chrono::seconds kWindow{300};
inline constexpr std::size_t kMostObservations = 3000;

/// Removes every entry 300 s old or older at `now`, wherever it stands.
void trim(CaptureState& state, Clock::time_point now);

PerformanceStatus status(PerformanceCapture& capture);

/// Starts (`active`) or stops recording; a start needs the settings switch on.
std::expected<PerformanceStatus, PerformanceError> set_active(PerformanceCapture& capture,
                                                             const config::ConfigStore& settings, DaemonQuery daemon,
                                                             bool active);

/// Drops a stopped capture of `generation`; refused while recording or for another one.
std::expected<PerformanceStatus, PerformanceError> discard_generation(PerformanceCapture& capture,
                                                                     std::uint32_t generation);

/// Stops a running capture when the settings switch is off by the time it looks; the data stays.
void stop_if_disabled(PerformanceCapture& capture, const config::ConfigStore& settings);

/// A heartbeat delay of the UI at the given clocks; what does not fit is ignored.
void ui_delay_at(PerformanceCapture& capture, std::uint32_t generation, std::uint32_t delay_ms, Clock::time_point now,
                 std::int64_t now_unix_ms);
/// A batch of 1 to 5 UI observations at the given clocks; what does not fit is ignored.
void ui_observations_at(PerformanceCapture& capture, std::uint32_t generation,
                        const std::vector<UiObservationInput>& observations, Clock::time_point now,
                        std::int64_t now_unix_ms);

/// The running stream's address and token while recording with the switch on.
std::optional<LiveCredentials> live_connection(PerformanceCapture& capture, const config::ConfigStore& settings);
/// As `live_connection`, and only for the recording of `generation`.
std::optional<LiveCredentials> live_connection_of(PerformanceCapture& capture, const config::ConfigStore& settings,
                                                  std::uint32_t generation);

/// Wall-clock milliseconds since the Unix epoch.
std::int64_t unix_ms_now();

}  // namespace tarn::performance

template <>
struct tarn_core::json::Mapping<tarn::performance::UiObservationKind> {
  using K = tarn::performance::UiObservationKind;
  static constexpr std::string_view name = "UiObservationKind";
  static constexpr auto names = enum_names<K>({{K::FrameGap, "frameGap"},
                                               {K::InputToFrame, "inputToFrame"},
                                               {K::TeamNodeExpand, "teamNodeExpand"},
                                               {K::TeamPan, "teamPan"},
                                               {K::BotStream, "botStream"}});
};

template <>
struct tarn_core::json::Mapping<tarn::performance::UiObservationInput> {
  using T = tarn::performance::UiObservationInput;
  static constexpr std::string_view name = "UiObservationInput";
  static constexpr auto fields = std::tuple{
      field("kind", &T::kind),
      field("durationMs", &T::duration_ms),
      field("ageMs", &T::age_ms),
  };
  static constexpr bool deny_unknown = true;
};

template <>
struct tarn_core::json::Mapping<tarn::performance::PerformanceStatus> {
  using T = tarn::performance::PerformanceStatus;
  static constexpr std::string_view name = "PerformanceStatus";
  static constexpr auto fields = std::tuple{
      field("active", &T::active),
      field("generation", &T::generation),
      field("hasData", &T::has_data),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::performance::LiveCredentials> {
  using T = tarn::performance::LiveCredentials;
  static constexpr std::string_view name = "LiveCredentials";
  static constexpr std::string_view doc =
      "The live stream's address and bearer token; the token is capability material and is never printed in "
      "diagnostic output.";
  static constexpr auto fields = std::tuple{
      field("url", &T::url),
      field("token", &T::token),
  };
};
