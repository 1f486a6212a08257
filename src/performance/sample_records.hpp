/*
 * Holds the plain records of one capture cycle and the tables that give them their JSON shape.
 * `CaptureSample` is the detailed form stored for the report, with one entry per process, while
 * `LiveMetrics` is the condensed form for the live stream, with totals in place of the list. Both
 * share `DaemonSessions`, which appears only when the daemon answered. The records have no
 * behaviour of their own; the `Mapping` specialisations decide the key names, their order and
 * which empty members are left out.
 */
#pragma once
// What one capture cycle measures: the desktop's process tree and the host as
// the report keeps them, and the compact totals the live stream sends. Memory
// in KiB, CPU in the kernel's clock ticks, as /proc prints them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"

namespace tarn::performance {

/// One process of the desktop's tree.
struct ProcessSample {
  std::uint32_t pid = 0;
  // Links the entry to its parent, so a reader of the flat list can rebuild the tree.
  std::uint32_t parent_pid = 0;
  std::string kind;
  // Together with `pid` this identifies a process across samples, since Linux can give a finished
  // process's pid to a new one.
  std::uint64_t start_ticks = 0;
  std::uint64_t cpu_ticks = 0;
  // Unset means that no figure was obtained, which is different from a figure of 0.
  std::optional<std::uint64_t> rss_kib;
  /// Read only in every eighth cycle.
  std::optional<std::uint64_t> pss_kib;
};

struct LinuxSample {
  // A std::map iterates in key order, so the entries do not follow the order in which they were
  // inserted.
  std::map<std::string, std::uint64_t> memory_kib;
  std::map<std::string, std::uint64_t> pressure_total_us;
  // The three host CPU counters are optional one by one, so a missing figure is not mistaken for
  // 0.
  std::optional<std::uint64_t> cpu_total_ticks;
  std::optional<std::uint64_t> cpu_idle_ticks;
  std::optional<std::uint64_t> cpu_iowait_ticks;
  bool daemon_subtree_excluded = false;
  // `LinuxSummary` repeats this flag, because the list it speaks of is not part of the live form.
  bool processes_truncated = false;
  /// The desktop first, then its descendants breadth first.
  std::vector<ProcessSample> processes;
};

/// The terminal daemon's session totals.
struct DaemonSessions {
  std::uint64_t running_sessions = 0;
  std::uint64_t rss_kib = 0;
  // In milliseconds, unlike the process and host CPU figures, which are in clock ticks; convert
  // before comparing them.
  std::uint64_t live_process_cpu_time_ms = 0;
};

// The report test fills this by position (time, Linux part, daemon part), so reordering the
// members breaks it.
struct CaptureSample {
  std::int64_t unix_ms = 0;
  // GCC's GNU modes predefine `linux` as a macro, which makes the plain word unusable as a member
  // name there; the JSON key is still "linux".
  LinuxSample linux_sample;
  /// Only in cycles whose daemon query answered.
  std::optional<DaemonSessions> daemon_sessions;
};

/// The UI figures gathered since the previous cycle.
struct UiSummary {
  // An unset maximum means that nothing of that kind was reported in the interval, while 0 is a
  // real measurement.
  std::optional<std::uint32_t> max_heartbeat_delay_ms;
  std::optional<std::uint32_t> max_frame_gap_ms;
  std::optional<std::uint32_t> max_input_to_frame_ms;
  bool team_node_expanded = false;
  bool team_panned = false;
  bool bot_stream_seen = false;
};

// The condensed counterpart of `LinuxSample`. The host figures stay optional, whereas the desktop
// and webview totals are plain sums that start at 0.
struct LinuxSummary {
  std::optional<std::uint64_t> host_cpu_total_ticks;
  std::optional<std::uint64_t> host_cpu_idle_ticks;
  std::optional<std::uint64_t> host_cpu_iowait_ticks;
  std::optional<std::uint64_t> host_mem_available_kib;
  std::uint64_t desktop_processes = 0;
  std::uint64_t desktop_cpu_ticks = 0;
  std::uint64_t desktop_rss_kib = 0;
  std::uint64_t webview_cpu_ticks = 0;
  std::uint64_t webview_rss_kib = 0;
  bool processes_truncated = false;
};

/// One cycle as the live stream sends it.
struct LiveMetrics {
  // Versions the live stream alone; the saved report has its own number, which stands at 2.
  std::uint32_t schema_version = 1;
  std::int64_t unix_ms = 0;
  UiSummary ui;
  LinuxSummary linux_summary;
  std::optional<DaemonSessions> daemon_sessions;
};

}  // namespace tarn::performance

// The strings are the JSON keys and the tuple's order is their order in the output. A C++ member
// can be renamed freely, but changing a string changes the saved file for whoever reads it.
template <>
struct tarn_core::json::Mapping<tarn::performance::ProcessSample> {
  using T = tarn::performance::ProcessSample;
  static constexpr std::string_view name = "ProcessSample";
  static constexpr auto fields = std::tuple{
      field("pid", &T::pid),           field("parent_pid", &T::parent_pid), field("kind", &T::kind),
      field("start_ticks", &T::start_ticks), field("cpu_ticks", &T::cpu_ticks), field("rss_kib", &T::rss_kib),
      field("pss_kib", &T::pss_kib),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::performance::LinuxSample> {
  using T = tarn::performance::LinuxSample;
  static constexpr std::string_view name = "LinuxSample";
  static constexpr auto fields = std::tuple{
      field("memory_kib", &T::memory_kib),
      field("pressure_total_us", &T::pressure_total_us),
      field("cpu_total_ticks", &T::cpu_total_ticks),
      field("cpu_idle_ticks", &T::cpu_idle_ticks),
      field("cpu_iowait_ticks", &T::cpu_iowait_ticks),
      field("daemon_subtree_excluded", &T::daemon_subtree_excluded),
      field("processes_truncated", &T::processes_truncated),
      field("processes", &T::processes),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::performance::DaemonSessions> {
  using T = tarn::performance::DaemonSessions;
  static constexpr std::string_view name = "PerformanceDaemonSessions";
  static constexpr auto fields = std::tuple{
      field("running_sessions", &T::running_sessions),
      field("rss_kib", &T::rss_kib),
      field("live_process_cpu_time_ms", &T::live_process_cpu_time_ms),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::performance::CaptureSample> {
  using T = tarn::performance::CaptureSample;
  static constexpr std::string_view name = "CaptureSample";
  // `omit_empty` drops the whole daemon key when there was no answer. Members without it, such as
  // `pss_kib`, are written as null when unset.
  static constexpr auto fields = std::tuple{
      field("unix_ms", &T::unix_ms),
      field("linux", &T::linux_sample),
      field("daemon_sessions", &T::daemon_sessions).omit_empty(),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::performance::UiSummary> {
  using T = tarn::performance::UiSummary;
  static constexpr std::string_view name = "PerformanceUiSummary";
  // None of these uses `omit_empty`, so a quiet interval still sends all six keys, with null for
  // the unset maxima and false for the flags.
  static constexpr auto fields = std::tuple{
      field("max_heartbeat_delay_ms", &T::max_heartbeat_delay_ms),
      field("max_frame_gap_ms", &T::max_frame_gap_ms),
      field("max_input_to_frame_ms", &T::max_input_to_frame_ms),
      field("team_node_expanded", &T::team_node_expanded),
      field("team_panned", &T::team_panned),
      field("bot_stream_seen", &T::bot_stream_seen),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::performance::LinuxSummary> {
  using T = tarn::performance::LinuxSummary;
  static constexpr std::string_view name = "LinuxSummary";
  static constexpr auto fields = std::tuple{
      field("host_cpu_total_ticks", &T::host_cpu_total_ticks),
      field("host_cpu_idle_ticks", &T::host_cpu_idle_ticks),
      field("host_cpu_iowait_ticks", &T::host_cpu_iowait_ticks),
      field("host_mem_available_kib", &T::host_mem_available_kib),
      field("desktop_processes", &T::desktop_processes),
      field("desktop_cpu_ticks", &T::desktop_cpu_ticks),
      field("desktop_rss_kib", &T::desktop_rss_kib),
      field("webview_cpu_ticks", &T::webview_cpu_ticks),
      field("webview_rss_kib", &T::webview_rss_kib),
      field("processes_truncated", &T::processes_truncated),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::performance::LiveMetrics> {
  using T = tarn::performance::LiveMetrics;
  static constexpr std::string_view name = "LiveMetrics";
  // "ui" and "linux" become nested objects shaped by the two mappings above, and the daemon key
  // disappears as it does in `CaptureSample`.
  static constexpr auto fields = std::tuple{
      field("schema_version", &T::schema_version),
      field("unix_ms", &T::unix_ms),
      field("ui", &T::ui),
      field("linux", &T::linux_summary),
      field("daemon_sessions", &T::daemon_sessions).omit_empty(),
  };
};
