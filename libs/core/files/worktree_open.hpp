#pragma once
// Worktree entries reached through open folder descriptors. Each step of a
// path is taken from the folder reached before it, never again by name from
// the top, so a link or folder swapped meanwhile cannot lead an operation
// outside the worktree or into ".git".

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/files/file_error.hpp"
#include "core/unique_fd.hpp"

namespace tarn_core::files {

namespace fs = std::filesystem;

/// An existing entry of a worktree, held by the folder it lies in.
struct WorktreeEntry {
  UniqueFd folder;        // the folder that holds it, opened O_PATH
  std::string name;       // its name there; "." when it is that folder itself
  std::string relative;   // its path below the root once links are followed; "" for the root
  struct stat status {};  // its status, never a link's
};

/// Finds the existing entry `path` names below `worktree`, following links,
/// the last one too, while they lead to places inside it. Fails with
/// InvalidPath (a root, a leading ".", "..", a backslash or NUL, or a ".git"
/// component in any ASCII letter case, as written or once links are
/// followed), NotFound, OutsideWorktree or Io. The empty path is the root.
std::expected<WorktreeEntry, FileError> find_in_worktree(const fs::path& worktree, std::string_view path);

/// Opens `entry` with `flags`, never through a link and never waiting on a
/// pipe; Changed when another entry has taken its place since it was found.
std::expected<UniqueFd, FileError> open_entry(const WorktreeEntry& entry, int flags, std::string_view path);

/// The worktree folder `path` names, opened O_PATH for calls relative to it:
/// the errors of `find_in_worktree`, NotAFolder for anything but a folder.
std::expected<UniqueFd, FileError> open_folder_in_worktree(const fs::path& worktree, std::string_view path);

}  // namespace tarn_core::files
