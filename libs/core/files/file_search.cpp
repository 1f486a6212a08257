#include "core/files/file_search.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "core/files/worktree_open.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::files {
namespace {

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
    start = end + 1;
  }
  return false;
}

}  // namespace

std::expected<std::string, git::GitError> ls_files_listing(const std::filesystem::path& worktree,
                                                           std::string_view folder,
                                                           const std::array<std::string_view, 5>& listing) {
  git::GitCommand command(worktree);
  for (auto arg : listing) command.arg(arg);
  command.arg("--").arg(folder.empty() ? std::string_view(".") : folder);
  command.time_limit(kListingTimeLimit).background_read();
  return git::output_text(command);
}

std::expected<std::vector<FileMatch>, FileError> search_files(const std::filesystem::path& worktree,
                                                              std::string_view folder, std::string_view query,
                                                              bool include_ignored, bool include_hidden) {
  if (auto opened = open_folder_in_worktree(worktree, folder); !opened) return std::unexpected(opened.error());
  std::vector<std::pair<std::string, bool>> listings;
  auto visible = ls_files_listing(worktree, folder, kVisibleListing);
  if (!visible) return std::unexpected(FileError::io(std::string(folder), visible.error().message()));
  listings.emplace_back(std::move(*visible), false);
  if (include_ignored) {
    auto ignored = ls_files_listing(worktree, folder, kIgnoredListing);
    if (!ignored) return std::unexpected(FileError::io(std::string(folder), ignored.error().message()));
    listings.emplace_back(std::move(*ignored), true);
  }

  const std::string needle = text::lower_text(text::trim(query));
  std::map<std::string, bool, std::less<>> found;
  for (const auto& [text, ignored] : listings) {
    const std::string_view all = text;
    for (std::size_t start = 0; start < all.size();) {
      auto end = all.find('\0', start);
      if (end == std::string_view::npos) end = all.size();
      std::string_view entry = all.substr(start, end - start);
      start = end + 1;
      while (entry.ends_with('/')) entry.remove_suffix(1);
      if (entry.empty() || skipped_by_name(entry, include_hidden)) continue;
      if (text::lower_text(entry).find(needle) == std::string::npos) continue;
      struct stat own {};
      const auto location = worktree / std::string(entry);
      if (::lstat(location.c_str(), &own) != 0 || !S_ISREG(own.st_mode)) continue;
      found.insert_or_assign(std::string(entry), ignored);
    }
  }
  std::vector<FileMatch> matches;
  for (auto& [path, ignored] : found) {
    if (matches.size() == kSearchLimit) break;
    matches.push_back({path, ignored});
  }
  return matches;
}

}  // namespace tarn_core::files
