#pragma once
// What a finished check run tells the bot: how it ended and the start of
// what it printed, as valid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

#include "bots/isolation/isolated_run.hpp"
#include "bots/model/check_records.hpp"

namespace tarn::bots::trigger_checks {

inline constexpr std::size_t kKeptOutput = 16'384;

/// `bytes` as UTF-8 (invalid sequences as U+FFFD), at most 16,384 bytes,
/// cut before a character that would not fit whole.
std::string clip_output(std::string_view bytes);

/// The record of the run on `sha`: its exit code unless a signal ended it.
CheckRun check_run_from(std::string_view sha, const isolation::IsolatedOutcome& outcome);

}  // namespace tarn::bots::trigger_checks
