#pragma once
// The title a thread takes from its first message, when it has none yet.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarn::bots {

inline constexpr std::size_t kFirstTurnTitleLimit = 40;

/// The first non-blank line of `source` with its white space folded; over 40
/// characters it is cut to 40 and "…". Empty when every line is blank.
std::string first_turn_title(std::string_view source);

/// Titles the thread from `source` unless it has a title; failures are ignored.
void title_first_turn(const std::filesystem::path& thread_dir, std::string_view source);

}  // namespace tarn::bots
