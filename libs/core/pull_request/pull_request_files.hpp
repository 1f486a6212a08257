#pragma once
// One page of the changed files of the worktree's pull request, read from
// GitHub's REST interface through gh, and only while the branch's pull
// request is still the one at the head commit the screen showed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "core/pull_request/pull_request_failure.hpp"
#include "core/pull_request/pull_request_records.hpp"

namespace tarn_core::pull_request::pull_request_files {

inline constexpr std::chrono::seconds kFilesTimeLimit{30};
inline constexpr std::uint32_t kPageSize = 30;
inline constexpr std::uint32_t kLastPage = 100;
inline constexpr std::size_t kMaxPatchBytes = 65'536;

/// Page `page` (1 to 100) of pull request `number`'s files; refused when the
/// branch's pull request is not `number` at `head` before or after the fetch.
std::expected<PullRequestFilePage, PullRequestFailure> pull_request_file_page(const std::filesystem::path& folder,
                                                                              std::uint32_t number,
                                                                              std::string_view head,
                                                                              std::uint32_t page);

/// gh's file array as a page: long patches dropped, the next page while full.
std::expected<PullRequestFilePage, PullRequestFailure> parse_file_page(std::string_view output, std::uint32_t page);

}  // namespace tarn_core::pull_request::pull_request_files
