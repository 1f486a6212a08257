/*
 * Lists one folder of a worktree in three passes: it reads the names and their kinds, sorts and
 * cuts them, then marks the ones git ignores. The path is resolved once by open_folder_in_worktree
 * and the entries are read through descriptors, not by path. Sorting comes before the cut, so the
 * entries kept are the first in display order, and git is asked only about those.
 */
#include "core/files/directory_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/files/ignore_rules.hpp"
#include "core/files/worktree_open.hpp"
#include "core/git.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::files {
namespace {

using Kind = FileError::Kind;

struct Sorted {
  FileEntry entry;
  std::string lower;
};

}  // namespace

std::expected<DirectoryListing, FileError> list_directory(const std::filesystem::path& worktree,
                                                          std::string_view path) {
  auto folder = open_folder_in_worktree(worktree, path);
  if (!folder) return std::unexpected(folder.error());
  // closedir also closes the descriptor handed to fdopendir, so the stream gets one of its own
  // while `folder` keeps the first.
  const int fd = ::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    const std::error_code error(errno, std::system_category());
    if (fd >= 0) ::close(fd);
    return std::unexpected(FileError::io(std::string(path), error));
  }
  std::vector<Sorted> found;
  for (;;) {
    // readdir answers null both at the end and on failure; errno tells them apart only if it was
    // zero before the call.
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (!item) {
      if (errno != 0) {
        const std::error_code error(errno, std::system_category());
        ::closedir(dir);
        return std::unexpected(FileError::io(std::string(path), error));
      }
      break;
    }
    const std::string_view raw = item->d_name;
    if (raw == "." || raw == ".." || raw == ".git") continue;
    struct stat own {};
    // An entry that cannot be examined, such as one deleted since readdir, is left out without
    // failing the listing.
    if (::fstatat(::dirfd(dir), item->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FileEntry entry{git::lossy_utf8(raw), FileKind::File, false, false};
    if (S_ISLNK(own.st_mode)) {
      struct stat target {};
      entry.symlink = true;
      if (::fstatat(::dirfd(dir), item->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
        entry.kind = FileKind::Directory;
      }
    } else if (S_ISDIR(own.st_mode)) {
      entry.kind = FileKind::Directory;
    }
    std::string lower = text::lower_text(entry.name);
    found.push_back({std::move(entry), std::move(lower)});
  }
  ::closedir(dir);

  std::ranges::stable_sort(found, [](const Sorted& a, const Sorted& b) {
    if (a.entry.kind != b.entry.kind) return a.entry.kind == FileKind::Directory;
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.entry.name < b.entry.name;
  });
  DirectoryListing listing;
  listing.truncated = found.size() > kListingLimit;
  if (listing.truncated) found.resize(kListingLimit);

  // Which of the shown entries git ignores, asked once for all of them.
  const std::string prefix = path.empty() ? std::string() : std::string(path) + "/";
  std::vector<std::string> git_paths;
  git_paths.reserve(found.size());
  for (const auto& f : found) {
    git_paths.push_back(prefix + f.entry.name + (f.entry.kind == FileKind::Directory ? "/" : ""));
  }
  const auto ignored = ignored_paths(worktree, git_paths);
  // The elements arrive by reference, so an address less data() gives the index of the matching
  // git path.
  const bool any_folder = std::ranges::any_of(found, [&](const Sorted& f) {
    return f.entry.kind == FileKind::Directory && ignored.contains(git_paths[&f - found.data()]);
  });
  // An ignored folder that still holds tracked files is not shown as ignored.
  const auto tracked = any_folder ? tracked_files(worktree, std::string(path)) : std::set<std::string, std::less<>>{};
  for (std::size_t i = 0; i < found.size(); ++i) {
    auto& entry = found[i].entry;
    if (!ignored.contains(git_paths[i])) continue;
    if (entry.kind == FileKind::File) {
      entry.ignored = true;
    } else {
      // The set is sorted, so the first path at or after "dist/" is "dist/keep.txt" when that file
      // is tracked. For "foo/" it may be "foobar.txt", which lacks the prefix, and the folder
      // stays ignored.
      const auto next = tracked.lower_bound(git_paths[i]);
      entry.ignored = next == tracked.end() || !next->starts_with(git_paths[i]);
    }
  }
  listing.entries.reserve(found.size());
  for (auto& f : found) listing.entries.push_back(std::move(f.entry));
  return listing;
}

}  // namespace tarn_core::files
