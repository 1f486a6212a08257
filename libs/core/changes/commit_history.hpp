#pragma once
// The latest commits of a worktree's branch with their pushed marks, and the
// files one commit touched.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/changes/change_records.hpp"

namespace tarn_core::changes {

/// Up to `limit` (clamped to 1..200) commits from HEAD, newest first; empty
/// on a branch without commits; every commit unpushed without an upstream.
std::expected<std::vector<CommitEntry>, ChangeError> list_commits(const std::filesystem::path& worktree,
                                                                  std::uint32_t limit);

/// The files of one commit against its first parent, with line counts.
std::expected<std::vector<CommitFile>, ChangeError> list_commit_files(const std::filesystem::path& worktree,
                                                                      std::string_view hash);

/// One log line (hash, short hash, author, time, subject split by U+001F).
std::optional<CommitEntry> parse_log_line(std::string_view line);

}  // namespace tarn_core::changes
