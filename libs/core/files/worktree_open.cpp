#include "core/files/worktree_open.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

#include "core/files/worktree_paths.hpp"

namespace tarn_core::files {
namespace {

using Kind = FileError::Kind;

constexpr int kLinkLimit = 40;  // links followed in one path, as the kernel allows

// The plain name components of a relative path; none when a component is a
// root, a leading ".", a "..", or the text holds a backslash or NUL.
std::optional<std::vector<std::string>> plain_components(std::string_view path) {
  if (path.starts_with('/') || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  bool first = true;
  for (std::size_t start = 0; start < path.size();) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "..") return std::nullopt;
    if (part == ".") {
      if (first) return std::nullopt;
      continue;  // an inner "." names the same folder
    }
    first = false;
    parts.emplace_back(part);
  }
  return parts;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += '/';
    out += name;
  }
  return out;
}

std::expected<std::string, int> read_link(int folder, const std::string& name) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// Set once the kernel (before Linux 5.6) has answered that it has no openat2.
std::atomic<bool> no_openat2{false};

// The folder `relative` names below `root` when no link lies on the way, in
// one kernel call that refuses links and any step out of `root`; none
// otherwise, and the walk then decides.
UniqueFd open_folder_without_links(int root, const std::string& relative) {
  if (no_openat2.load(std::memory_order_relaxed)) return {};
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // Called through syscall(): glibc 2.36 has no openat2 wrapper.
  const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) no_openat2.store(true, std::memory_order_relaxed);
  return UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
}

// The walk from the root, one component at a time. Links are read and their
// text walked in turn; a step that leaves the folders walked (an absolute
// link, or ".." at the root) is worked out as a full path and, when that lands
// inside the worktree, walked again from the root.
class Walk {
 public:
  Walk(const fs::path& worktree, std::string_view path, UniqueFd root, std::vector<std::string> parts)
      : worktree_(worktree), path_(path), pending_(parts.begin(), parts.end()) {
    folders_.push_back(std::move(root));
  }

  std::expected<WorktreeEntry, FileError> run() {
    int links = 0;
    while (!pending_.empty()) {
      std::string part = std::move(pending_.front());
      pending_.pop_front();
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (names_.empty()) {
          auto root = root_path();
          if (!root) return std::unexpected(root.error());
          if (auto back = rejoin(root->parent_path()); !back) return std::unexpected(back.error());
        } else {
          folders_.pop_back();
          names_.pop_back();
        }
        continue;
      }
      const int folder = folders_.back().get();
      struct stat status {};
      if (::fstatat(folder, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(errno == ENOENT ? error(Kind::NotFound) : io(errno));
      }
      if (S_ISLNK(status.st_mode)) {
        if (++links > kLinkLimit) return std::unexpected(io(ELOOP));
        auto text = read_link(folder, part);
        if (!text) return std::unexpected(io(text.error()));
        if (text->starts_with('/')) {
          if (auto back = rejoin(fs::path(*text)); !back) return std::unexpected(back.error());
          continue;
        }
        std::vector<std::string> inner;
        for (std::size_t start = 0; start <= text->size();) {
          const auto end = std::min(text->find('/', start), text->size());
          inner.push_back(text->substr(start, end - start));
          start = end + 1;
        }
        pending_.insert(pending_.begin(), inner.begin(), inner.end());
        continue;
      }
      if (pending_.empty()) return found(std::move(part), status);
      if (!S_ISDIR(status.st_mode)) return std::unexpected(io(ENOTDIR));
      UniqueFd next(::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) return std::unexpected(io(errno));
      folders_.push_back(std::move(next));
      names_.push_back(std::move(part));
    }
    // The path ends at a folder entered: the root, or a link's "." or "..".
    struct stat status {};
    if (::fstat(folders_.back().get(), &status) != 0) return std::unexpected(io(errno));
    return found(".", status);
  }

 private:
  FileError error(Kind kind) const { return FileError::of(kind, std::string(path_)); }
  FileError io(int number) const {
    return FileError::io(std::string(path_), std::error_code(number, std::system_category()));
  }

  std::expected<fs::path, FileError> root_path() {
    if (!root_) {
      std::error_code ec;
      root_ = fs::canonical(worktree_, ec);
      if (ec) return std::unexpected(FileError::io(worktree_.string(), ec));
    }
    return *root_;
  }

  // Goes on from `target`, an absolute path, with what is left of the walk.
  // Only where it lands is taken from the full path: the walk itself starts
  // again at the root's descriptor.
  std::expected<void, FileError> rejoin(fs::path target) {
    auto root = root_path();
    if (!root) return std::unexpected(root.error());
    for (const auto& part : pending_) {
      if (!part.empty()) target /= part;
    }
    std::error_code ec;
    const fs::path landing = fs::weakly_canonical(target, ec);
    if (ec) return std::unexpected(FileError::io(std::string(path_), ec));
    if (!lies_under(landing, *root)) return std::unexpected(error(Kind::OutsideWorktree));
    folders_.resize(1);
    names_.clear();
    pending_.clear();
    for (const auto& part : landing.lexically_relative(*root)) pending_.push_back(part.string());
    return {};
  }

  std::expected<WorktreeEntry, FileError> found(std::string name, const struct stat& status) {
    std::string relative = joined(names_);
    if (name != ".") relative += (relative.empty() ? "" : "/") + name;
    if (has_git_segment(relative)) return std::unexpected(error(Kind::InvalidPath));
    return WorktreeEntry{std::move(folders_.back()), std::move(name), std::move(relative), status};
  }

  const fs::path& worktree_;
  std::string_view path_;
  std::vector<UniqueFd> folders_;  // the root's, then one for each name entered
  std::vector<std::string> names_;
  std::deque<std::string> pending_;
  std::optional<fs::path> root_;  // the canonical root, once a step leaves the walk
};

}  // namespace

std::expected<WorktreeEntry, FileError> find_in_worktree(const fs::path& worktree, std::string_view path) {
  auto parts = plain_components(path);
  if (!parts || has_git_segment(path)) return std::unexpected(FileError::of(Kind::InvalidPath, std::string(path)));
  UniqueFd root(::open(worktree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) {
    return std::unexpected(FileError::io(worktree.string(), std::error_code(errno, std::system_category())));
  }
  if (!parts->empty()) {
    // Most paths hold no link: their folder is opened in one call.
    const std::vector<std::string> folder_parts(parts->begin(), parts->end() - 1);
    UniqueFd folder = open_folder_without_links(root.get(), folder_parts.empty() ? "." : joined(folder_parts));
    struct stat status {};
    if (folder.get() >= 0 && ::fstatat(folder.get(), parts->back().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISLNK(status.st_mode)) {
      return WorktreeEntry{std::move(folder), parts->back(), joined(*parts), status};
    }
  }
  return Walk(worktree, path, std::move(root), std::move(*parts)).run();
}

std::expected<UniqueFd, FileError> open_entry(const WorktreeEntry& entry, int flags, std::string_view path) {
  // O_NONBLOCK: a pipe put in the file's place must not hold the open; it
  // changes nothing for files and folders.
  UniqueFd fd(::openat(entry.folder.get(), entry.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP) return std::unexpected(FileError::of(Kind::Changed, std::string(path)));
    return std::unexpected(FileError::io(std::string(path), std::error_code(errno, std::system_category())));
  }
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) {
    return std::unexpected(FileError::io(std::string(path), std::error_code(errno, std::system_category())));
  }
  if (now.st_dev != entry.status.st_dev || now.st_ino != entry.status.st_ino) {
    return std::unexpected(FileError::of(Kind::Changed, std::string(path)));
  }
  return fd;
}

std::expected<UniqueFd, FileError> open_folder_in_worktree(const fs::path& worktree, std::string_view path) {
  auto entry = find_in_worktree(worktree, path);
  if (!entry) return std::unexpected(entry.error());
  if (!S_ISDIR(entry->status.st_mode)) return std::unexpected(FileError::of(Kind::NotAFolder, std::string(path)));
  return open_entry(*entry, O_PATH | O_DIRECTORY, path);
}

}  // namespace tarn_core::files
