#pragma once
// Paths relative to a worktree, as the UI and agents name files: turning them
// into real locations that stay inside the worktree, even through links, and
// the rule for the name of a new or renamed entry.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/files/file_error.hpp"

namespace tarn_core::files {

namespace fs = std::filesystem;

/// The canonical location of an existing entry inside `worktree`, found as
/// `find_in_worktree` finds it: InvalidPath (a root, a leading ".", "..", a
/// backslash, NUL or a ".git" component), NotFound, OutsideWorktree (a link
/// leads out) or Io. The empty path is the root.
std::expected<fs::path, FileError> resolve_in_worktree(const fs::path& worktree, std::string_view path);

/// As `resolve_in_worktree`, except that a path that does not exist passes;
/// the change operations use it so a deleted file can be staged.
std::expected<void, FileError> check_change_path(const fs::path& worktree, std::string_view path);

/// Whether `name` may name a new file or folder on every common system: not
/// empty, ".", ".." or ".git"; no leading blank, no trailing blank or dot; no
/// control or / \ : < > | " ? * character; no reserved device stem.
bool is_valid_entry_name(std::string_view name);

/// True when a "/"-separated segment of `folder` is ".git" in any letter case.
bool has_git_segment(std::string_view folder);

/// Whether `path` lies at or below `folder`, compared component by component.
bool lies_under(const fs::path& path, const fs::path& folder);

}  // namespace tarn_core::files
