/*
 * Turns a capture into a report, writes it as a private JSON file and runs the whole export around
 * the save dialog. The data is copied under the capture's mutex, which is released before the
 * dialog opens, so recording and status requests go on while the person decides. A separate export
 * lock is held from start to end. The capture's data is dropped only after a successful write, so
 * a cancelled or failed save can be tried again.
 */
#include "performance/report.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

#include "base/package_details.hpp"
#include "core/private_file.hpp"

namespace tarn::performance {

// Holds the core's mutex for the whole copy, so samples, delays and observations belong to one
// moment. The returned report owns its data and needs no lock.
std::expected<PerformanceReport, PerformanceError> build_report(PerformanceCapture& capture) {
  auto& core = *capture.core();
  std::lock_guard lock(core.mutex);
  auto& state = core.state;
  // A stopped capture is never trimmed: its report holds all it gathered.
  if (state.active) trim(state, Clock::now());
  // Checked after the trim, so it judges what is left for the report.
  if (!state.has_data()) return std::unexpected(PerformanceError::NoData);
  PerformanceReport report;
  report.ui_observations.reserve(state.ui_observations.size());
  for (const auto& entry : state.ui_observations) {
    report.ui_observations.push_back({entry.unix_ms, entry.kind, entry.duration_ms});
  }
  // Observations are dated back by their age, so arrival order is not time order: arrivals dated
  // 5000, 5000 and 4970 come out as 4970 and then the two 5000s in their original order.
  std::ranges::stable_sort(report.ui_observations, {}, &ReportObservation::unix_ms);
  report.generation = state.generation;
  report.active = state.active;
  report.exported_unix_ms = unix_ms_now();
  report.samples.reserve(state.samples.size());
  // The `Clock` time beside each sample serves trimming and is dropped; the sample carries its own
  // Unix time.
  for (const auto& [at, sample] : state.samples) report.samples.push_back(sample);
  report.ui_delays.reserve(state.ui_delays.size());
  for (const auto& entry : state.ui_delays) report.ui_delays.push_back({entry.unix_ms, entry.delay_ms});
  report.tarn_version = std::string(kPackageDetails.version_text);
  report.os = "linux";
  report.arch = "x86_64";
  return report;
}

std::expected<void, std::error_code> write_report(const std::filesystem::path& target,
                                                  const PerformanceReport& report) {
  // A bare "out.json" has no parent folder, and a path ending in a slash has no file name; both
  // are refused before anything is created.
  if (!target.has_parent_path() || !target.has_filename()) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  namespace private_file = tarn_core::private_file;
  auto pending = private_file::prepare_file(target, tarn_core::json::to_json_pretty(report), mode_t{0600},
                                            private_file::Links::Replace);
  if (!pending) return std::unexpected(pending.error().code);
  if (auto placed = pending->commit(); !placed) return std::unexpected(placed.error().code);
  return {};
}

std::string suggested_file_name(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // A four-digit year gives 16 characters, as in 20250302T090507Z, so the buffer has room for the
  // terminator.
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return "tarn-performance-" + std::string(stamp) + ".json";
}

// The discard at the end goes by the report's `active`, taken before the dialog. A recording
// stopped while the dialog is open therefore keeps its data after the save.
std::expected<bool, PerformanceError> export_report(PerformanceCapture& capture,
                                                    save_dialog::SaveFileChooser& chooser, std::string_view window) {
  // A second export while the first one's dialog is open fails rather than waits.
  std::unique_lock exporting(*capture.export_lock(), std::try_to_lock);
  if (!exporting.owns_lock()) return std::unexpected(PerformanceError::ExportBusy);
  // Built before the dialog, so an empty capture fails without asking for a destination, and the
  // file shows the capture as it was when the export began.
  auto report = build_report(capture);
  if (!report) return std::unexpected(report.error());
  auto chosen = chooser.choose({.window = std::string(window),
                                .title = "",
                                .file_name = suggested_file_name(std::chrono::system_clock::now()),
                                .filter_name = "JSON",
                                .extension = "json"});
  if (!chosen) return std::unexpected(PerformanceError::SaveFailed);
  // The outer `expected` tells of a chooser failure, handled above; an empty answer inside it is a
  // cancelled dialog.
  if (!*chosen) return false;
  if (!write_report(**chosen, *report)) return std::unexpected(PerformanceError::SaveFailed);
  // A newer capture started meanwhile has another generation and is left alone.
  if (!report->active) (void)discard_generation(capture, report->generation);
  return true;
}

}  // namespace tarn::performance
