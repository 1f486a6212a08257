#include "bots/store/folder_removal.hpp"

#include "core/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tarn::bots {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string removal_failure(std::string_view what, int error) {
  return std::string(what) + ": " + std::error_code(error, std::system_category()).message();
}

// Empties the open folder `fd`, depth first; links are unlinked, never entered.
bool empty_folder(int fd, int& error) {
  const int listing = ::dup(fd);
  if (listing < 0) return error = errno, false;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    error = errno;
    ::close(listing);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return error = errno, false;
    if (S_ISDIR(info.st_mode)) {
      tarn_core::UniqueFd child(::openat(fd, name.c_str(), kFolderFlags));
      if (child.get() < 0) return error = errno, false;
      if (!empty_folder(child.get(), error)) return false;
    }
    if (::unlinkat(fd, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) return error = errno, false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> remove_within(const std::filesystem::path& root, std::string_view relative) {
  std::vector<std::string> names;
  for (const auto& part : std::filesystem::path(relative)) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == ".." || name == "/") {
      return std::unexpected(std::string(relative) + ": not a plain name");
    }
    names.push_back(name);
  }
  if (names.empty()) return std::unexpected(std::string("nothing to remove"));
  tarn_core::UniqueFd parent(::open(root.c_str(), kFolderFlags));
  if (parent.get() < 0) return std::unexpected(removal_failure(root.string(), errno));
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    tarn_core::UniqueFd next(::openat(parent.get(), names[i].c_str(), kFolderFlags));
    if (next.get() < 0) return std::unexpected(removal_failure(names[i], errno));
    parent = std::move(next);
  }
  const std::string& last = names.back();
  struct stat info {};
  if (::fstatat(parent.get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(removal_failure(std::string(relative), errno));
  }
  if (S_ISDIR(info.st_mode)) {
    tarn_core::UniqueFd folder(::openat(parent.get(), last.c_str(), kFolderFlags));
    if (folder.get() < 0) return std::unexpected(removal_failure(std::string(relative), errno));
    int error = 0;
    if (!empty_folder(folder.get(), error)) return std::unexpected(removal_failure(std::string(relative), error));
  }
  if (::unlinkat(parent.get(), last.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    return std::unexpected(removal_failure(std::string(relative), errno));
  }
  return {};
}

}  // namespace tarn::bots
