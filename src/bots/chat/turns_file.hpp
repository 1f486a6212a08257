#pragma once
// A thread's `turns.json`: its queue and what the turn machine was doing, a
// pretty JSON array of turn records in queue order. Read and written whole,
// only under the turn machine's conversation lock.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "bots/model/turn_records.hpp"

namespace tarn::bots {

inline constexpr std::string_view kTurnsFile = "turns.json";

/// The thread's turns in file order; none without the file. A file that does
/// not parse is left as it is and refuses every turn of the thread.
std::expected<std::vector<TurnRecord>, std::string> read_turns(const std::filesystem::path& thread_dir);

/// Writes the turns whole through the private writer ("[]" when there are none).
std::expected<void, std::string> write_turns(const std::filesystem::path& thread_dir,
                                             const std::vector<TurnRecord>& turns);

}  // namespace tarn::bots
