#pragma once
// Reading git's porcelain worktree listing, and the short name of a branch ref.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_core::git::worktree_manager {

/// One worktree as `git worktree list --porcelain` prints it.
struct WorktreeListEntry {
  std::string path;
  std::optional<std::string> head;
  std::optional<std::string> branch;  // without "refs/heads/"; none when detached
  bool bare = false;
  bool locked = false;
  bool prunable = false;
};

using WorktreeEntry = WorktreeListEntry;

/// The entries of a porcelain listing in its order; blocks without a
/// "worktree" line are left out. Lines end at `terminator`: '\0' reads the
/// `-z` form, in which a path may hold line breaks. Never fails.
std::vector<WorktreeListEntry> parse_worktree_list(std::string_view text, char terminator = '\n');

/// "refs/heads/x" gives "x", "refs/remotes/o/x" gives "o/x"; any other ref none.
std::optional<std::string> short_branch_name(std::string_view ref_name);

}  // namespace tarn_core::git::worktree_manager
