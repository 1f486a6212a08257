#pragma once
// The one rule for a path inside a worktree as the link carries it: relative
// to the worktree's root, plain names joined by "/", one spelling per path.

#include <cstddef>
#include <string_view>

namespace remote_wire {

inline constexpr std::size_t kMaxWorktreePathBytes = 4096;

/// True for "" (the root) and for names joined by single "/": at most 4096
/// bytes, no backslash or NUL, no empty, "." or ".." name, no ".git" in any
/// letter case. Nothing is looked at on disk.
bool is_worktree_relative_path(std::string_view path);

}  // namespace remote_wire
