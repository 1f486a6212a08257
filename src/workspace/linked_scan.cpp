/*
 * Walks a directory tree for git repositories and makes or checks the ids used for folders and
 * projects. One Walker gathers the whole result while it recurses, noting for each folder whether
 * a repository lies below it; folders that lead nowhere are dropped once the walk is over. Limits
 * and read errors set flags on the result and leave what was found so far in place.
 */
#include "workspace/linked_scan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <mutex>

namespace tarn::workspace::linked_folders {
namespace {

constexpr std::array<std::string_view, 4> kSkipped = {"node_modules", "target", "venv", "__pycache__"};

enum class GitEntry { None, Directory, Other };

// stat follows links, so a `.git` linked to a directory counts as Directory. A `.git` file, as
// linked worktrees and submodules have, is Other: walk neither lists nor enters such a folder.
GitEntry git_entry(const std::string& dir) {
  const std::string git = dir + "/.git";
  struct stat st;
  if (::stat(git.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? GitEntry::Directory : GitEntry::Other;
  // A dangling link still is a .git entry of another type.
  if (::lstat(git.c_str(), &st) == 0) return GitEntry::Other;
  return GitEntry::None;
}

struct Walker {
  LinkedScan scan;
  std::size_t read = 0;
  // Parallel to scan.folders: whether each leads to a repository.
  std::vector<bool> leads;

  bool walk(const std::string& dir, std::size_t depth) {
    if (depth >= kMaxDepth || read >= kMaxDirectories) {
      scan.truncated = true;
      return false;
    }
    ++read;
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) {
      scan.read_failed = true;
      return false;
    }
    // Names are collected and the handle closed before any recursion, so a deep tree does not hold
    // one open handle per level.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(handle)) {
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      bool is_dir = false;
      // Symbolic links have a type of their own and are passed over, so the walk cannot loop
      // through them. The fallback uses lstat to keep that true.
      if (entry->d_type == DT_DIR) {
        is_dir = true;
      } else if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        if (::lstat((dir + "/" + std::string(name)).c_str(), &st) != 0) {
          scan.read_failed = true;
          continue;
        }
        is_dir = S_ISDIR(st.st_mode);
      }
      if (is_dir) names.emplace_back(name);
    }
    ::closedir(handle);
    // readdir gives no fixed order; sorting makes two scans of an unchanged tree compare equal.
    std::sort(names.begin(), names.end());

    bool found = false;
    for (const auto& name : names) {
      if (name.starts_with('.')) continue;
      if (scan.projects.size() >= kMaxRepositories) {
        scan.truncated = true;
        break;
      }
      const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
      const GitEntry git = git_entry(path);
      if (git == GitEntry::Directory) {
        scan.projects.emplace_back(path, dir);
        found = true;
        continue;
      }
      if (git == GitEntry::Other) continue;
      // Comes after the `.git` check, so a directory called target that is itself a repository is
      // still listed.
      if (std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end()) continue;
      // The index is kept because recursion appends to both vectors and could invalidate a
      // reference.
      const std::size_t slot = scan.folders.size();
      scan.folders.emplace_back(path, dir);
      leads.push_back(false);
      if (walk(path, depth + 1)) {
        leads[slot] = true;
        found = true;
      }
    }
    return found;
  }
};

}  // namespace

LinkedScan scan_linked_directory(const std::string& root) {
  Walker walker;
  std::string start = root;
  while (start.size() > 1 && start.ends_with('/')) start.pop_back();
  walker.walk(start, 0);
  std::vector<Found> kept;
  for (std::size_t i = 0; i < walker.scan.folders.size(); ++i) {
    // For a, a/b, empty, empty/deeper the flags are true, true, false, false, so only a and a/b
    // remain.
    if (walker.leads[i]) kept.push_back(std::move(walker.scan.folders[i]));
  }
  walker.scan.folders = std::move(kept);
  return std::move(walker.scan);
}

std::string name_based_id(std::string_view path_text) {
  // Changing this value would change the id of every path.
  static const boost::uuids::uuid kNamespace =
      boost::uuids::string_generator()("8ab6e03b-8843-45f2-8a63-016935a9c793");
  boost::uuids::name_generator_sha1 generate(kNamespace);
  return boost::uuids::to_string(generate(path_text.data(), path_text.size()));
}

std::string random_id() {
  static std::mutex mutex;
  static boost::uuids::random_generator generate;
  // The generator keeps state between calls and does no locking of its own.
  std::lock_guard lock(mutex);
  return boost::uuids::to_string(generate());
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

}  // namespace tarn::workspace::linked_folders
