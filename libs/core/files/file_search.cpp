/*
 * Finds files by matching text against git's listings and then confirming the hits on disk.
 * search_files checks the folder, gets one or two listings from ls_files_listing, and collects
 * candidates that are views into those texts. Filtering and sorting need no disk access; only the
 * last loop calls lstat, and it stops once enough files are found.
 */
#include "core/files/file_search.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/files/worktree_open.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::files {
namespace {

// Tests every component, so a hidden folder hides all that lies below it. "a/.GIT/x" is skipped
// whatever the flag says, while ".github/x" is skipped only when hidden paths are not wanted.
bool skipped_by_name(std::string_view path, bool include_hidden) {
  for (std::size_t start = 0; start <= path.size();) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, end - start);
    if (part.size() == 4 && part[0] == '.' && std::tolower(static_cast<unsigned char>(part[1])) == 'g' &&
        std::tolower(static_cast<unsigned char>(part[2])) == 'i' &&
        std::tolower(static_cast<unsigned char>(part[3])) == 't') {
      return true;
    }
    if (!include_hidden && part.starts_with('.')) return true;
    // When no slash is left, `end` is the size and this step passes it, which ends the loop: "a/b"
    // is read at 0 and 2, then `start` is 4.
    start = end + 1;
  }
  return false;
}

// Whether `path` lower-cased holds `needle` (already lower case); ASCII paths
// are compared in place, others lowered into `buffer`.
bool holds_lowered(std::string_view path, std::string_view needle, std::string& buffer) {
  if (needle.empty()) return true;
  if (std::ranges::all_of(path, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Only the path's side is lowered here, so a capital in `needle` would never match.
    const auto found = std::ranges::search(path, needle, [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
    });
    return !found.empty();
  }
  buffer = text::lower_text(path);
  return buffer.find(needle) != std::string::npos;
}

}  // namespace

std::expected<std::string, git::GitError> ls_files_listing(const std::filesystem::path& worktree,
                                                           std::string_view folder,
                                                           const std::array<std::string_view, 5>& listing) {
  git::GitCommand command(worktree);
  for (auto arg : listing) command.arg(arg);
  // The "--" keeps a folder name that begins with a dash from being read as an option. Git rejects
  // an empty pathspec, hence "." for the root.
  command.arg("--").arg(folder.empty() ? std::string_view(".") : folder);
  command.time_limit(kListingTimeLimit).background_read();
  return git::output_text(command);
}

std::expected<std::vector<FileMatch>, FileError> search_files(const std::filesystem::path& worktree,
                                                              std::string_view folder, std::string_view query,
                                                              bool include_ignored, bool include_hidden) {
  // Opened only as a check and closed again at once. Git lists nothing for a missing folder, which
  // would otherwise look like a search without matches.
  if (auto opened = open_folder_in_worktree(worktree, folder); !opened) return std::unexpected(opened.error());
  // Owns the text that the candidates point into, so it must not change once they are collected.
  std::vector<std::pair<std::string, bool>> listings;
  auto visible = ls_files_listing(worktree, folder, kVisibleListing);
  if (!visible) return std::unexpected(FileError::io(std::string(folder), visible.error().message()));
  listings.emplace_back(std::move(*visible), false);
  if (include_ignored) {
    auto ignored = ls_files_listing(worktree, folder, kIgnoredListing);
    if (!ignored) return std::unexpected(FileError::io(std::string(folder), ignored.error().message()));
    listings.emplace_back(std::move(*ignored), true);
  }

  // A blank query becomes an empty needle, which matches every name.
  const std::string needle = text::lower_text(text::trim(query));
  // Every name that matches, then examined in path order only until the
  // answer is full: a common query matches thousands of files, and a stat of
  // each costs more than git's listing.
  struct Candidate {
    std::string_view path;
    bool ignored;
  };
  std::vector<Candidate> candidates;
  std::string lowered;
  for (const auto& [text, ignored] : listings) {
    const std::string_view all = text;
    for (std::size_t start = 0; start < all.size();) {
      auto end = all.find('\0', start);
      if (end == std::string_view::npos) end = all.size();
      std::string_view entry = all.substr(start, end - start);
      start = end + 1;
      while (entry.ends_with('/')) entry.remove_suffix(1);
      if (entry.empty() || skipped_by_name(entry, include_hidden)) continue;
      if (!holds_lowered(entry, needle, lowered)) continue;
      candidates.push_back({entry, ignored});
    }
  }
  // Stable: of two records of one path the first listing's stays first.
  std::ranges::stable_sort(candidates, {}, &Candidate::path);
  std::vector<FileMatch> matches;
  // The limit counts confirmed files, not candidates, so rejected names do not use up places.
  for (std::size_t i = 0; i < candidates.size() && matches.size() < kSearchLimit; ++i) {
    const auto& c = candidates[i];
    // Sorting has put equal paths side by side. An unmerged file, for one, can be listed once per
    // index stage.
    if (i > 0 && candidates[i - 1].path == c.path) continue;
    struct stat own {};
    const auto location = worktree / c.path;
    // Drops tracked files that are gone from disk, as well as links and folders.
    if (::lstat(location.c_str(), &own) != 0 || !S_ISREG(own.st_mode)) continue;
    matches.push_back({std::string(c.path), c.ignored});
  }
  return matches;
}

}  // namespace tarn_core::files
