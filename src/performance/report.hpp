#pragma once
// The performance report: a capture's samples, UI delays and observations as
// one JSON file the user saves where they choose. Nothing sends it anywhere.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"
#include "performance/capture.hpp"
#include "performance/sample_records.hpp"
#include "program/save_dialog.hpp"

namespace tarn::performance {

struct ReportDelay {
  std::int64_t unix_ms = 0;
  std::uint32_t delay_ms = 0;
};

struct ReportObservation {
  std::int64_t unix_ms = 0;
  UiObservationKind kind = UiObservationKind::FrameGap;
  std::uint32_t duration_ms = 0;
};

struct PerformanceReport {
  std::uint32_t schema_version = 2;
  std::string tarn_version;
  std::string os;
  std::string arch;
  std::int64_t exported_unix_ms = 0;
  std::vector<CaptureSample> samples;
  std::vector<ReportDelay> ui_delays;
  /// Sorted by `unix_ms`, equal ones in arrival order.
  std::vector<ReportObservation> ui_observations;
  // What the capture was when the report was taken; never written.
  std::uint32_t generation = 0;
  bool active = false;
};

/// The capture as a report; a recording capture is trimmed to its last five minutes first.
std::expected<PerformanceReport, PerformanceError> build_report(PerformanceCapture& capture);

/// Writes the report privately (0600) through a temporary file beside `target`
/// and one rename; on failure the target is untouched.
std::expected<void, std::error_code> write_report(const std::filesystem::path& target,
                                                  const PerformanceReport& report);

/// "tarn-performance-" and the UTC stamp of `at` ("%Y%m%dT%H%M%SZ") and ".json".
std::string suggested_file_name(std::chrono::system_clock::time_point at);

/// The whole export: one at a time, the dialog, the file, then the discard of
/// a stopped capture. True when saved, false when the dialog was cancelled.
std::expected<bool, PerformanceError> export_report(PerformanceCapture& capture,
                                                    save_dialog::SaveFileChooser& chooser, std::string_view window);

}  // namespace tarn::performance

template <>
struct tarn_core::json::Mapping<tarn::performance::ReportDelay> {
  using T = tarn::performance::ReportDelay;
  static constexpr std::string_view name = "ReportDelay";
  static constexpr auto fields = std::tuple{field("unix_ms", &T::unix_ms), field("delay_ms", &T::delay_ms)};
};

template <>
struct tarn_core::json::Mapping<tarn::performance::ReportObservation> {
  using T = tarn::performance::ReportObservation;
  static constexpr std::string_view name = "ReportObservation";
  static constexpr auto fields =
      std::tuple{field("unix_ms", &T::unix_ms), field("kind", &T::kind), field("duration_ms", &T::duration_ms)};
};

template <>
struct tarn_core::json::Mapping<tarn::performance::PerformanceReport> {
  using T = tarn::performance::PerformanceReport;
  static constexpr std::string_view name = "PerformanceReport";
  static constexpr auto fields = std::tuple{
      field("schema_version", &T::schema_version),
      field("tarn_version", &T::tarn_version),
      field("os", &T::os),
      field("arch", &T::arch),
      field("exported_unix_ms", &T::exported_unix_ms),
      field("samples", &T::samples),
      field("ui_delays", &T::ui_delays),
      field("ui_observations", &T::ui_observations),
      field("generation", &T::generation).memory_only(),
      field("active", &T::active).memory_only(),
  };
};
