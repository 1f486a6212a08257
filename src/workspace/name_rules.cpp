/*
 * Checks typed folder and project names and derives a directory name from a worktree name. Both
 * validators trim first and judge only the trimmed text, which they also return, so callers must
 * use the result and not their input.
 */
#include "workspace/name_rules.hpp"

#include <fmt/format.h>

#include "core/text_rules.hpp"

namespace tarn::workspace::name_rules {

using tarn_core::text::char_count;
using tarn_core::text::next_code_point;
using tarn_core::text::trim_unicode;

std::expected<std::string, std::string> validate_folder_name(std::string_view name) {
  const std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) return std::unexpected(std::string("the folder name is empty"));
  if (char_count(trimmed) > kMaxNameLength) {
    return std::unexpected(fmt::format("the folder name is longer than {} characters", kMaxNameLength));
  }
  return std::string(trimmed);
}

std::expected<std::string, std::string> validate_project_name(std::string_view name) {
  const std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) return std::unexpected(std::string("the project name is empty"));
  // Also refuses "." and "..", which create_project would otherwise join to the parent path.
  if (trimmed.ends_with('.')) return std::unexpected(fmt::format("{} is not a valid folder name", trimmed));
  if (char_count(trimmed) > kMaxNameLength) {
    return std::unexpected(fmt::format("the project name is longer than {} characters", kMaxNameLength));
  }
  constexpr std::string_view kForbidden = "/\\:*?\"<>|";
  // next_code_point advances i, so the loop has no step of its own.
  for (std::size_t i = 0; i < trimmed.size();) {
    const char32_t c = next_code_point(trimmed, i);
    // The ASCII test must come before the cast: U+012F cut down to one byte would be 0x2F and pass
    // for a slash.
    if (tarn_core::text::is_control(c) || (c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos)) {
      return std::unexpected(std::string(
          "the project name cannot contain / \\ : * ? \" < > | or control characters"));
    }
  }
  return std::string(trimmed);
}

std::string worktree_folder_name(std::string_view name) {
  std::string folder;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = next_code_point(name, i);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    folder += kept ? static_cast<char>(c) : '-';
  }
  const auto first = folder.find_first_not_of(".-");
  // Nothing usable is left, so the result is empty and the caller has to handle that.
  if (first == std::string::npos) return {};
  const auto last = folder.find_last_not_of(".-");
  // "..a b.." becomes "..a-b..", with first 2 and last 4, which gives "a-b".
  return folder.substr(first, last - first + 1);
}

}  // namespace tarn::workspace::name_rules
