#pragma once
// Scanning a linked directory for git repositories, with its limits, and the
// ids of what the scan finds: name-based, so a directory keeps its id across
// scans and restarts.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::workspace::linked_folders {

inline constexpr std::size_t kMaxDepth = 8;
inline constexpr std::size_t kMaxDirectories = 20'000;
inline constexpr std::size_t kMaxRepositories = 2'000;

/// (path, parent directory path), as the file system names them.
using Found = std::pair<std::string, std::string>;

struct LinkedScan {
  std::vector<Found> folders;   // directories leading to at least one repository, in scan order
  std::vector<Found> projects;  // repositories, in scan order
  bool truncated = false;       // a limit cut the scan short
  bool read_failed = false;     // some directory or entry could not be read
  friend bool operator==(const LinkedScan&, const LinkedScan&) = default;
};

/// Walks `root` depth first: hidden directories, repositories' insides and
/// node_modules, target, venv, __pycache__ are never entered. Never fails.
LinkedScan scan_linked_directory(const std::string& root);

/// The UUID version 5 of `path_text` in the linked-folder namespace, lowercase.
std::string name_based_id(std::string_view path_text);

/// A fresh random UUID version 4, lowercase and hyphenated.
std::string random_id();

/// True when `text` is a 36-character hyphenated UUID (hex digits in either case).
bool is_uuid_text(std::string_view text);

}  // namespace tarn::workspace::linked_folders
