#pragma once
// The working-tree side's line counts of the paths a status read named.

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/changes/change_list.hpp"
#include "core/changes/status_v2.hpp"

namespace tarn_core::changes {

/// `git diff --numstat -z -M` of the working tree, run against scratch
/// indexes that hold only the index entries of `entries`: git then compares
/// those few files instead of re-checking every file of the repository, and
/// the counts are the ones the whole index gives. Large sets are split into
/// shares diffed side by side. None when a git run fails.
std::optional<LineCountMap> worktree_line_counts(const std::filesystem::path& worktree,
                                                 std::span<const StatusEntry* const> entries);

}  // namespace tarn_core::changes
