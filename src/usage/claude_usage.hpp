#pragma once
// Reads the Claude Code plan limits from the user's own `claude`, with one
// control request in its streaming mode; no prompt is sent.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/json.hpp"
#include "usage/cli_probe.hpp"
#include "usage/plan_usage.hpp"

namespace tarn::usage::claude_usage {

/// "tarn-usage" in TMPDIR, else in "/tmp".
std::filesystem::path probe_folder();

/// The probe's command: `claude -p --settings <file> ...` in streaming mode.
CliCommand claude_probe_command();

/// The Claude Code reading; none when `claude` is not on PATH or the
/// account has no rate limits. `time_out` counts from the child's start.
std::optional<PlanUsage> probe_plan_usage(const CliCommand& command, std::chrono::milliseconds time_out);

/// One window of the answer's `rate_limits`, `minutes` long.
std::optional<PlanWindow> read_window(const tarn_core::json::Value& window, std::uint32_t minutes);

}  // namespace tarn::usage::claude_usage
