#pragma once
// One run of the `claude` program under supervision: its output lines are
// handed over as they come, a stop flag or the time limit ends it with
// everything it started.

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
/// How long a program whose answer is in may take over its own exit before it
/// is ended with what it started.
inline constexpr std::chrono::milliseconds kExitGrace{10000};
/// How much of the end of a program's standard error a run keeps, to say why it ended.
inline constexpr std::size_t kErrorTailBytes = 4096;
/// The longest output line handed over: room for an event that repeats a
/// whole answer of the most the stream reader keeps. A longer line is dropped
/// as it comes, never held whole.
inline constexpr std::size_t kMaxLineBytes = 5 * 1024 * 1024;

/// How a supervised run ended: Killed when a signal Tarn did not send ended
/// it, or it exited as a program a signal ended (128 + the signal, as Claude
/// Code does on SIGTERM, SIGINT and SIGHUP, and Bubblewrap for any signal
/// that ended what it ran); Closing when Tarn was closing.
enum class RunEnd { Exited, Killed, Stopped, TimedOut, Closing };

/// Whether `wait_status` is that of a program ended by a signal: killed by
/// one, or exited with 128 + a signal's number. The one rule for every
/// engine run, sandboxed or not.
bool ended_by_signal(int wait_status);

/// Runs `command` (its stdin gets `input` when given, then closes), hands
/// each stdout line to `on_line` on the caller's thread and drains stderr; in
/// place of a line longer than kMaxLineBytes it calls `on_overlong_line`.
/// Output not yet handed over is bounded too: reading waits for the caller.
/// With `ledger`, the program is recorded there while it runs (engine_ledger).
/// Once `answered` says the answer is in, the run ends as Exited without
/// waiting for the program's own exit: it is reaped in the background (ended
/// after kExitGrace) and whatever it writes after is dropped. Once `closing`
/// is set the run ends as Closing with everything it started, or starts
/// nothing. The program dies with Tarn, however Tarn ends. With
/// `error_tail`, the last kErrorTailBytes of its standard error, for a run
/// that ends other than answered. Fails with the runner's NotFound or Io.
std::expected<RunEnd, tarn_core::process::Error> supervise_claude(
    const tarn_core::process::Command& command, const std::optional<std::string>& input,
    const std::atomic<bool>* stop_flag, std::chrono::milliseconds time_limit,
    const std::function<void(std::string_view)>& on_line,
    const std::optional<std::filesystem::path>& ledger = std::nullopt,
    const std::function<void()>& on_overlong_line = {}, const std::function<bool()>& answered = {},
    const std::atomic<bool>* closing = nullptr, std::string* error_tail = nullptr);

}  // namespace tarn::bots::claude
