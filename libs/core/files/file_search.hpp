#pragma once
// Finding a worktree's files by name as the user types: git lists the
// candidates, so the repository's ignore rules decide what is found.

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/file_error.hpp"
#include "core/git.hpp"
#include "core/json_record.hpp"

namespace tarn_core::files {

inline constexpr std::size_t kSearchLimit = 250;
inline constexpr std::chrono::seconds kListingTimeLimit{4};

struct FileMatch {
  std::string path;
  bool ignored = false;
  bool operator==(const FileMatch&) const = default;
};

/// git's tracked and untracked-but-not-ignored files.
inline constexpr std::array<std::string_view, 5> kVisibleListing = {"ls-files", "-z", "--cached", "--others",
                                                                   "--exclude-standard"};
/// git's untracked ignored files.
inline constexpr std::array<std::string_view, 5> kIgnoredListing = {"ls-files", "-z", "--others", "--ignored",
                                                                   "--exclude-standard"};

/// One git listing below `folder` ("" is the whole worktree), at most 4 s.
std::expected<std::string, git::GitError> ls_files_listing(const std::filesystem::path& worktree,
                                                           std::string_view folder,
                                                           const std::array<std::string_view, 5>& listing);

/// The first 250 regular files below `folder` whose path holds `query`
/// (trimmed, any letter case), in path order. Hidden paths need
/// `include_hidden`, ignored files `include_ignored`; ".git" is never searched.
std::expected<std::vector<FileMatch>, FileError> search_files(const std::filesystem::path& worktree,
                                                              std::string_view folder, std::string_view query,
                                                              bool include_ignored, bool include_hidden);

}  // namespace tarn_core::files

template <>
struct tarn_core::json::Mapping<tarn_core::files::FileMatch> {
  using T = tarn_core::files::FileMatch;
  static constexpr std::string_view name = "FileMatch";
  static constexpr auto fields = std::tuple{field("path", &T::path), field("ignored", &T::ignored)};
};
