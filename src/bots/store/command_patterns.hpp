#pragma once
// The rule a command pattern must pass before a bot may hold it.

#include <expected>
#include <string>
#include <vector>

namespace tarn::bots {

/// The most characters a command pattern may have.
inline constexpr std::size_t kMaxPatternChars = 200;

/// The patterns trimmed, in order, or "that command pattern is not allowed: {}" for the first refused one.
std::expected<std::vector<std::string>, std::string> check_command_patterns(const std::vector<std::string>& patterns);

}  // namespace tarn::bots
