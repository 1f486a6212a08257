#pragma once
// A worktree's uncommitted changes: reading the list with line counts,
// staging, unstaging and discarding chosen paths.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/changes/change_records.hpp"

namespace tarn_core::changes {

namespace fs = std::filesystem;

using LineCountMap = std::map<std::string, LineCounts, std::less<>>;

/// Parses `git status --porcelain=v1 -z` output, without line counts.
std::vector<ChangedFile> parse_porcelain(std::string_view text);

/// Parses `git diff --numstat -z` output: path (the new path of a rename) to
/// counts; binary records ("-") give no entry.
LineCountMap parse_numstat(std::string_view text);

/// The status read and parse, without line counts.
std::expected<std::vector<ChangedFile>, git::GitError> git_status_porcelain(const fs::path& worktree);

/// The full change list with line counts, in git's order. Only a failing
/// status run fails it; a failing count run leaves that side's counts out.
std::expected<std::vector<ChangedFile>, git::GitError> list_changes(const fs::path& worktree);

/// The change list and the commit HEAD names (none on an unborn branch).
std::expected<WorktreeChanges, ChangeError> read_worktree_changes(const fs::path& worktree);

/// A relative path the change operations may pass to git: plain components,
/// no backslash or NUL, and inside the worktree through links when it exists.
std::expected<void, ChangeError> check_change_path(const fs::path& worktree, std::string_view path);

/// Stages one path (a deletion stages the removal).
std::expected<void, ChangeError> stage_path(const fs::path& worktree, std::string_view path);

/// Stages several paths in batches of 100; all are checked before any runs.
std::expected<void, ChangeError> stage_paths(const fs::path& worktree, const std::vector<std::string>& paths);

/// Takes a path (and its old name after a rename) out of the index.
std::expected<void, ChangeError> unstage_path(const fs::path& worktree, std::string_view path,
                                              const std::optional<std::string>& original_path);

/// Throws away unstaged changes: tracked files go back to the index version,
/// untracked files are deleted. Refuses, discarding nothing, when a path is
/// conflicted, or when bringing a file back would delete what now stands in
/// its way (a folder with files in it, a file where its folder was) and that
/// is not being discarded too.
std::expected<void, ChangeError> discard_paths(const fs::path& worktree, const std::vector<std::string>& paths);

/// The last commit's summary line and the rest of its message.
std::expected<LastCommitMessage, ChangeError> last_commit_message(const fs::path& worktree);

/// Whether `text` is 7 to 40 hexadecimal digits.
bool is_commit_hash(std::string_view text);
/// Whether `text` is a full object name as git prints it: 40 lowercase
/// hexadecimal digits, or 64 in a SHA-256 repository.
bool is_object_name(std::string_view text);

}  // namespace tarn_core::changes
