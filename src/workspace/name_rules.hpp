#pragma once
// The checks on names the user types: folder and project names, worktree
// names and the folder a worktree name turns into.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tarn::workspace::name_rules {

inline constexpr std::size_t kMaxNameLength = 100;

/// The trimmed folder name, or the reason it is refused.
std::expected<std::string, std::string> validate_folder_name(std::string_view name);

/// The trimmed project name, or the reason it is refused.
std::expected<std::string, std::string> validate_project_name(std::string_view name);

/// The folder a worktree name becomes: ASCII letters, digits, ".", "_" and
/// "-" kept, every other character one "-", then "." and "-" trimmed at both ends.
std::string worktree_folder_name(std::string_view name);

}  // namespace tarn::workspace::name_rules
