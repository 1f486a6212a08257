#pragma once
// What the repository's ignore rules exclude, asked of git itself, so its
// .gitignore files, info/exclude and the user's global excludes all count.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tarn_core::files {

/// Those of `paths` (relative to `worktree`, a trailing "/" for folders) that
/// git ignores. Every failure, git's "none ignored" included, gives the empty set.
std::set<std::string, std::less<>> ignored_paths(const std::filesystem::path& worktree,
                                                 const std::vector<std::string>& paths);

/// The tracked files at and below `folder` ("" is the root), sorted; empty
/// when git fails.
std::set<std::string, std::less<>> tracked_files(const std::filesystem::path& worktree, const std::string& folder);

}  // namespace tarn_core::files
