#pragma once
// The log of the GitHub Actions job behind a check, fetched through gh and
// cleaned into plain text with a header per step; only its end is kept.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/pull_request/pull_request_errors.hpp"
#include "core/pull_request/pull_request_records.hpp"

namespace tarn_core::pull_request {

inline constexpr std::chrono::seconds kCheckLogTimeLimit{90};
inline constexpr std::size_t kLogTailLines = 400;
inline constexpr std::size_t kLogTailBytes = 200'000;

/// The cleaned end of the job log `details_url` points at (only the failed
/// steps when `failed_only`); Failed "this check has no GitHub Actions log"
/// before any gh run when the URL names no job.
std::expected<CheckLog, GhError> check_log(const std::filesystem::path& folder, std::string_view details_url,
                                           bool failed_only);

/// The job id of an "https://…/actions/runs/…/job/<id>" URL, or none.
std::optional<std::uint64_t> job_id_from_details_url(std::string_view url);

/// gh's tab-separated log lines as text with a "## step" header per section.
std::string clean_log(std::string_view output);

/// `line` without terminal escape sequences (ESC "[" … letter).
std::string strip_ansi(std::string_view line);

/// The last 400 lines, at most the last 200,000 bytes of them.
CheckLog log_tail(std::string_view cleaned);

}  // namespace tarn_core::pull_request
