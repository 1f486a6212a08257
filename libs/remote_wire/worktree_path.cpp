/*
 * Judges a worktree path by its text alone, first by rules on the whole string and then name by
 * name from the left.
 */
#include "remote_wire/worktree_path.hpp"

namespace remote_wire {
namespace {

bool is_git_folder(std::string_view name) {
  if (name.size() != 4 || name[0] != '.') return false;
  for (std::size_t i = 1; i < 4; ++i) {
    const char lower = static_cast<char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]);
    if (lower != "git"[i - 1]) return false;
  }
  return true;
}

}  // namespace

bool is_worktree_relative_path(std::string_view path) {
  if (path.empty()) return true;
  if (path.size() > kMaxWorktreePathBytes) return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  while (true) {
    const std::size_t slash = path.find('/');
    // Without a further slash, substr takes the whole rest, so the last name is checked too. "a/"
    // leaves an empty rest, refused on the next pass.
    const std::string_view name = path.substr(0, slash);
    if (name.empty() || name == "." || name == ".." || is_git_folder(name)) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace remote_wire
