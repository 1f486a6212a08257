#pragma once
// The bounds of pull-request reads and comment-only reviews, and the form
// checks of what a review names: commit ids, file paths, hunk ranges, drafts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "github/catalog_github.hpp"
#include "github/github_records.hpp"

namespace tarn_github {

namespace catalog_github {

inline constexpr std::uint32_t kFilesPerPage = 10;
inline constexpr std::uint32_t kMaxFilePages = 10;
inline constexpr std::size_t kMaxReviewBody = 12288;
inline constexpr std::size_t kMaxInlineComments = 12;
inline constexpr std::size_t kMaxCommentBody = 4096;
inline constexpr std::size_t kMaxRepoPath = 1024;
inline constexpr std::size_t kMaxFilePatch = 12288;
inline constexpr std::size_t kMaxPagePatches = 24576;
inline constexpr std::size_t kMaxPullBody = 8192;
inline constexpr std::size_t kShaLength = 40;

namespace texts {
inline constexpr std::string_view kFilePages = "GitHub pull request files are available in pages 1 through 10.";
inline constexpr std::string_view kRevisionRequired = "A complete GitHub head and base SHA are required.";
inline constexpr std::string_view kPullChanged =
    "The pull request changed. Read its latest head and base before continuing.";
inline constexpr std::string_view kPullNotOpen = "The pull request is no longer open.";
inline constexpr std::string_view kDraftOutOfBounds =
    "A comment-only review needs a bounded, non-empty body and unique inline comments.";
inline constexpr std::string_view kNotAnchored =
    "An inline comment is not anchored in the visible patch for this revision.";
}  // namespace texts

/// 40 lower-case hexadecimal digits, not all zero.
bool valid_sha(std::string_view text);
/// 1 to 1,024 bytes without control characters, of non-empty segments that are not "." or "..".
bool valid_repo_path(std::string_view text);
/// One side of a hunk header without its sign, "start[,count]": the start and the count.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_hunk_range(std::string_view text);

}  // namespace catalog_github

namespace catalog_github_pr {

/// Whether a revision and a draft may be reviewed: the revision's form first, then the draft's bounds.
std::expected<void, catalog_github::CatalogGitHubError> check_review_draft(const GitHubPrRevision& revision,
                                                                           const GitHubReviewDraft& draft);
/// The same check: nothing when the draft is accepted, else its text.
std::optional<std::string> review_error_text(const GitHubPrRevision& revision, const GitHubReviewDraft& draft);

}  // namespace catalog_github_pr

}  // namespace tarn_github
