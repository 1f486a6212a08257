#pragma once
// One run of the `claude` program under supervision: its output lines are
// handed over as they come (polled every 50 ms), a stop flag or the time
// limit ends it with everything it started.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.hpp"

namespace tarn::bots::claude {

inline constexpr std::chrono::milliseconds kPollInterval{50};
/// The longest output line handed over: room for an event that repeats a
/// whole answer of the most the stream reader keeps. A longer line is dropped
/// as it comes, never held whole.
inline constexpr std::size_t kMaxLineBytes = 5 * 1024 * 1024;

/// How a supervised run ended.
enum class RunEnd { Exited, Stopped, TimedOut };

/// Runs `command` (its stdin gets `input` when given, then closes), hands
/// each stdout line to `on_line` on the caller's thread and drains stderr; in
/// place of a line longer than kMaxLineBytes it calls `on_overlong_line`.
/// Output not yet handed over is bounded too: reading waits for the caller.
/// With `ledger`, the program is recorded there while it runs (engine_ledger).
/// Fails with the runner's NotFound or Io.
std::expected<RunEnd, tarn_core::process::Error> supervise_claude(
    const tarn_core::process::Command& command, const std::optional<std::string>& input,
    const std::atomic<bool>* stop_flag, std::chrono::milliseconds time_limit,
    const std::function<void(std::string_view)>& on_line,
    const std::optional<std::filesystem::path>& ledger = std::nullopt,
    const std::function<void()>& on_overlong_line = {});

}  // namespace tarn::bots::claude
