/*
 * Deletes an entry and all below it, working from open folder descriptors and single names.
 * remove_within checks the path, opens each folder on the way and passes the last name to
 * remove_entry_tree, which empties a folder by calling itself and then removes it. The first
 * failure ends the walk, and what was removed by then stays removed. Each level keeps a descriptor
 * open while its contents go, so the depth it can handle depends on the process's descriptor
 * limit.
 */
#include "core/folder_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "core/unique_fd.hpp"

namespace tarn_core {
namespace {

// O_NOFOLLOW makes opening fail if the name has become a link since it was examined.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<std::string> removal_failure(int error) {
  return std::unexpected(std::error_code(error, std::system_category()).message());
}

std::unexpected<std::string> removal_failure(std::string_view what, int error) {
  return std::unexpected(std::string(what) + ": " + std::error_code(error, std::system_category()).message());
}

// The names in the open folder `folder`, "." and ".." left out.
std::expected<std::vector<std::string>, int> folder_names(int folder) {
  // closedir closes the descriptor it was given, and the caller still needs its own. The copy
  // shares the reading position, so a folder can be listed only once per opening.
  const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listing);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return std::unexpected(error);
  return names;
}

// Opens the folder `name` of `parent`, giving its owner back the right to
// list and change it when that was all that stood in the way. The mode is
// changed through the folder opened without following links, never through
// its name, which could be swapped for a link meanwhile.
int open_folder(int parent, const std::string& name, const struct stat& info) {
  // Mode 0755 has all owner bits and opens directly; 0555 lacks the write bit and goes on to the
  // repair.
  if ((info.st_mode & S_IRWXU) == S_IRWXU || info.st_uid != ::geteuid()) {
    return ::openat(parent, name.c_str(), kFolderFlags);
  }
  // O_PATH yields a descriptor even when the folder itself may not be read.
  const UniqueFd place(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (place.get() < 0) return -1;
  // fchmod does not accept an O_PATH descriptor, so the mode is changed through its /proc entry.
  const std::string opened = "/proc/self/fd/" + std::to_string(place.get());
  if (::chmod(opened.c_str(), (info.st_mode & 07777) | S_IRWXU) != 0) return -1;
  // Opening "." from the descriptor reaches the very folder whose mode was changed, whatever its
  // name means by now.
  return ::openat(place.get(), ".", kFolderFlags);
}

}  // namespace

std::expected<void, std::string> remove_entry_tree(int parent, const std::string& name) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return removal_failure(errno);
  }
  if (S_ISDIR(info.st_mode)) {
    UniqueFd folder(open_folder(parent, name, info));
    if (folder.get() < 0) return removal_failure(errno);
    auto names = folder_names(folder.get());
    if (!names) return removal_failure(names.error());
    for (const std::string& inner : *names) {
      if (auto removed = remove_entry_tree(folder.get(), inner); !removed) return removed;
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return removal_failure(errno);
    return {};
  }
  if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return removal_failure(errno);
  return {};
}

std::expected<void, std::string> remove_within(const std::filesystem::path& root, std::string_view relative) {
  std::vector<std::string> names;
  // The whole path is checked before anything is opened. A trailing "/" yields an empty last part
  // and is refused too.
  for (const auto& part : std::filesystem::path(relative)) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == ".." || name == "/") {
      return std::unexpected(std::string(relative) + ": not a plain name");
    }
    names.push_back(name);
  }
  if (names.empty()) return std::unexpected(std::string("nothing to remove"));
  UniqueFd parent(::open(root.c_str(), kFolderFlags));
  if (parent.get() < 0) return removal_failure(root.string(), errno);
  // Stops one short: for "a/b/c" it opens a and b, leaving b as the parent of c.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    UniqueFd next(::openat(parent.get(), names[i].c_str(), kFolderFlags));
    if (next.get() < 0) return removal_failure(names[i], errno);
    parent = std::move(next);
  }
  struct stat info {};
  // remove_entry_tree treats a missing entry as success, so its absence has to be caught here.
  if (::fstatat(parent.get(), names.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return removal_failure(relative, errno);
  }
  auto removed = remove_entry_tree(parent.get(), names.back());
  if (!removed) return std::unexpected(std::string(relative) + ": " + removed.error());
  return {};
}

}  // namespace tarn_core
