#pragma once
// Reads the Codex plan limits from the user's own `codex app-server`, over
// line-delimited JSON-RPC on its standard streams.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "usage/cli_probe.hpp"
#include "usage/plan_usage.hpp"

namespace tarn::usage::codex_usage {

/// The reader's command: `codex app-server`.
CliCommand codex_app_server_command();

/// The Codex reading; none when `codex` is not on PATH. `time_limit` covers
/// both answers, counted from the child's start.
std::optional<PlanUsage> read_rate_limits(const CliCommand& command, std::chrono::milliseconds time_limit);

/// True when the message's `id` is the non-negative JSON integer `id`.
bool response_id_matches(const tarn_core::json::Value& message, std::uint64_t id);

/// The window under `key` of the limits, when its `usedPercent` is a number.
std::optional<PlanWindow> read_window(const tarn_core::json::Value& limits, std::string_view key);

}  // namespace tarn::usage::codex_usage
