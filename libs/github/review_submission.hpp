#pragma once
// Posting a comment-only review with a publication credential: only while the
// pull request is open at exactly the reviewed revision, only with inline
// comments on visible diff lines, and confirmed only by GitHub's own answer.
// A POST is never repeated.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "core/json_record.hpp"
#include "github/github_records.hpp"
#include "github/publication_credential.hpp"

namespace tarn_github {

namespace catalog_github_pr {

/// The body of the review POST.
struct ReviewSubmission {
  std::string event = "COMMENT";
  std::string commit_id;
  std::string body;
  std::optional<std::vector<GitHubInlineComment>> comments;  // left out when there are none
};

}  // namespace catalog_github_pr

namespace catalog_github {

/// Nothing was published; the text says why.
struct ReviewRefused {
  std::string text;
  friend bool operator==(const ReviewRefused&, const ReviewRefused&) = default;
};
/// The review may or may not be on GitHub; the caller never retries it.
struct ReviewNotConfirmed {
  friend bool operator==(const ReviewNotConfirmed&, const ReviewNotConfirmed&) = default;
};
using ReviewOutcome = std::variant<GitHubPublishedReview, ReviewRefused, ReviewNotConfirmed>;

/// Publishes `draft` on pull request `number`, already checked with
/// check_review_draft, as written against `expected`.
ReviewOutcome submit_review(const PublicationCredential& credential, std::uint64_t number,
                            const GitHubPrRevision& expected, const GitHubReviewDraft& draft);

}  // namespace catalog_github

}  // namespace tarn_github

namespace tarn_core::json {

template <>
struct Mapping<tarn_github::catalog_github_pr::ReviewSubmission> {
  using T = tarn_github::catalog_github_pr::ReviewSubmission;
  static constexpr std::string_view name = "ReviewSubmission";
  static constexpr auto fields = std::tuple{field("event", &T::event), field("commit_id", &T::commit_id),
                                            field("body", &T::body), field("comments", &T::comments).omit_empty()};
};

}  // namespace tarn_core::json
