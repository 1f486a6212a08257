#pragma once
// Texts from GitHub before a bot or a user sees them: bounded, and stripped of
// the characters that could hide or reorder what is shown.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn_github::catalog_github_pr {

inline constexpr std::size_t kDisplayChars = 160;

/// Trimmed, without control or bidirectional marks, at most 160 characters;
/// `fallback` when nothing is left.
std::string display_text(std::string_view text, std::string_view fallback);

/// `text` when it looks like a time stamp (at most 40 bytes of digits and "+-.:TZ"), else "".
std::string timestamp_text(std::string_view text);

/// 1 to 100 ASCII letters, digits, "-" and "_".
bool valid_ref_name(std::string_view text);

}  // namespace tarn_github::catalog_github_pr
