#pragma once
// The files of a commit as the disposable checkout may hold them: regular
// files only, with safe relative paths, within fixed counts and sizes, all
// checked before a single file is written.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots::trigger_checks {

/// One regular file of a commit, in git's order.
struct TreeFile {
  std::string path;       // UTF-8, relative to the repository root, "/"-separated
  std::string object_id;  // lowercase hexadecimal of the repository's hash length
  std::uint64_t size = 0;
  bool executable = false;  // mode 100755
  friend bool operator==(const TreeFile&, const TreeFile&) = default;
};

/// How much of a commit a check may take.
struct TreeLimits {
  std::size_t files = 25'000;
  std::uint64_t file_bytes = 64ull << 20;
  std::uint64_t total_bytes = 256ull << 20;
};

/// The files of a `git ls-tree -r -l -z --full-tree` listing, or why the
/// commit cannot be checked out for a check.
std::expected<std::vector<TreeFile>, std::string> check_commit_tree(std::string_view listing, std::size_t hash_length,
                                                                    const TreeLimits& limits = {});

/// False for a path a checkout must never write: control characters, a
/// backslash, an empty, "." or ".." part, or a part ".git" in any case.
bool safe_tree_path(std::string_view path);

}  // namespace tarn::bots::trigger_checks
