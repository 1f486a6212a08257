/*
 * Creates, renames and deletes single entries of a worktree by working from an open descriptor of
 * the parent folder instead of a full path. Each operation checks the names it was given, opens
 * the parent through open_folder_in_worktree, then acts on the last name alone relative to that
 * descriptor. Rename and delete first read the entry's own status, so that a folder or link is
 * refused before the change. Returned paths reuse the caller's folder text, so links in it stay as
 * written.
 */
#include "core/files/file_operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/worktree_open.hpp"
#include "core/files/worktree_paths.hpp"
#include "core/last_error.hpp"
#include "core/rename_no_replace.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tarn_core::files {
namespace {

using Kind = FileError::Kind;

struct Split {
  std::string_view folder;  // "" at the root
  std::string_view name;
};

// Both halves are views into `path` and must not outlive its text. "src/a.txt" gives "src" and
// "a.txt"; "a.txt" gives "" and "a.txt".
Split split_last(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string joined(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
}

// The own status of `name` in the open folder `folder`, a link not followed.
std::expected<struct stat, std::error_code> own_status(int folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
  return status;
}

}  // namespace


std::expected<std::string, FileError> create_entry_in_worktree(const fs::path& worktree, std::string_view directory,
                                                               std::string_view name, bool folder) {
  // Opening the parent checks `directory` only; the new name never passes through that lookup, so
  // it has to be checked here.
  if (!is_valid_entry_name(name) || has_git_segment(directory)) {
    return std::unexpected(FileError::of(Kind::InvalidPath, std::string(name)));
  }
  auto parent = open_folder_in_worktree(worktree, directory);
  if (!parent) return std::unexpected(parent.error());
  const std::string entry(name);
  if (folder) {
    // An existing entry of any type, even a link, makes mkdirat fail with EEXIST. The process
    // umask narrows the mode.
    if (::mkdirat(parent->get(), entry.c_str(), 0777) != 0) {
      return std::unexpected(FileError::io(std::string(name), last_error()));
    }
  } else {
    // O_EXCL with O_CREAT makes the existence test and the creation one step: a name already
    // taken, even by a dangling link, fails instead of being opened.
    const int fd = ::openat(parent->get(), entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(FileError::io(std::string(name), last_error()));
    ::close(fd);
  }
  return joined(directory, name);
}

std::expected<std::string, FileError> rename_file_in_worktree(const fs::path& worktree, std::string_view path,
                                                              std::string_view name) {
  const auto [folder, old_name] = split_last(path);
  if (!is_valid_entry_name(name) || !is_valid_entry_name(old_name) || has_git_segment(folder)) {
    return std::unexpected(FileError::of(Kind::InvalidPath, std::string(path)));
  }
  // Answered before the disk is touched, so success here does not show that the file exists.
  if (name == old_name) return std::string(path);
  auto parent = open_folder_in_worktree(worktree, folder);
  if (!parent) return std::unexpected(parent.error());
  auto status = own_status(parent->get(), std::string(old_name));
  if (!status) return std::unexpected(FileError::io(std::string(path), status.error()));
  if (!S_ISREG(status->st_mode)) return std::unexpected(FileError::of(Kind::NotAFile, std::string(path)));
  // Both names are taken from the same descriptor, which keeps the file in its folder. A failure
  // is reported under the old path.
  if (auto moved = rename_no_replace(parent->get(), old_name, name); !moved) {
    return std::unexpected(FileError::io(std::string(path), moved.error()));
  }
  return joined(folder, name);
}

std::expected<void, FileError> delete_file_in_worktree(const fs::path& worktree, std::string_view path) {
  const auto [folder, name] = split_last(path);
  if (!is_valid_entry_name(name) || has_git_segment(folder)) {
    return std::unexpected(FileError::of(Kind::InvalidPath, std::string(path)));
  }
  auto parent = open_folder_in_worktree(worktree, folder);
  if (!parent) return std::unexpected(parent.error());
  const std::string entry(name);
  auto status = own_status(parent->get(), entry);
  if (!status) return std::unexpected(FileError::io(std::string(path), status.error()));
  if (!S_ISREG(status->st_mode)) return std::unexpected(FileError::of(Kind::NotAFile, std::string(path)));
  // Without AT_REMOVEDIR unlinkat refuses folders, so one that took the name after the status
  // check is not removed.
  if (::unlinkat(parent->get(), entry.c_str(), 0) != 0) {
    return std::unexpected(FileError::io(std::string(path), last_error()));
  }
  return {};
}

}  // namespace tarn_core::files
