/*
 * Posts a review on a pull request through a chain of checks in which the first failure ends the
 * call. The credential's scope gives the repository name, the name gives the target, and the
 * target is read and compared with the expected revision before anything is posted. One request
 * budget runs through the whole chain. Failures up to and including an error from the POST become
 * ReviewRefused; an answer that does not match what was sent becomes ReviewNotConfirmed.
 */
#include "github/review_submission.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "github/catalog_github_api.hpp"
#include "github/diff_anchors.hpp"
#include "github/installation_access.hpp"
#include "github/pull_request_forms.hpp"
#include "github/pull_request_reads.hpp"

namespace tarn_github::catalog_github {
namespace {

ReviewRefused refused(const CatalogGitHubError& error) { return {github_error_text(error)}; }
ReviewRefused refused(std::string_view text) { return {std::string(text)}; }

}  // namespace

ReviewOutcome submit_review(const PublicationCredential& credential, std::uint64_t number,
                            const GitHubPrRevision& expected, const GitHubReviewDraft& draft) {
  // Checked before the budget exists, so a number that is no valid id costs no request.
  if (!valid_github_id(number)) return refused(CatalogGitHubError::repository_unavailable());
  const auto& client = credential.client;
  auto budget = request_budget(client);
  auto scope = verify_publication_scope(client, budget, credential.installation_token, credential.repository_id);
  if (!scope) return refused(scope.error());
  auto target = pull_request_target(PullRequestTarget::TokenKind::Installation, credential.installation_token, client,
                                    scope->full_name, credential.repository_id, number);
  if (!target) return refused(target.error());

  auto first = read_pull_request(*target, budget);
  if (!first) return refused(first.error());
  // The revision is compared before the state, so a pull request that is both changed and closed
  // is reported as changed.
  if (!at_revision(*first, expected)) return refused(texts::kPullChanged);
  if (first->state != "open") return refused(texts::kPullNotOpen);

  if (!draft.comments.empty()) {
    auto anchored = anchor_inline_comment(*target, budget, first->changed_files, draft.comments);
    if (!anchored) return refused(anchored.error());
    // Anchors hold only for the revision they were read at.
    auto second = read_pull_request(*target, budget);
    if (!second) return refused(second.error());
    // Reading the diff takes time in which the pull request can move. The id and file count are
    // compared with the first read as well, because the anchors were worked out from that count.
    if (!at_revision(*second, expected) || second->id != first->id || second->changed_files != first->changed_files ||
        second->state != "open") {
      return refused(texts::kPullChanged);
    }
  }

  // Naming the head commit ties the review to the expected revision even if a push lands after the
  // last read.
  catalog_github_pr::ReviewSubmission submission{.event = "COMMENT",
                                                 .commit_id = expected.head_sha,
                                                 .body = draft.body,
                                                 .comments = std::nullopt};
  // An empty list stays nullopt, so the member is left out of the JSON instead of being sent as
  // [].
  if (!draft.comments.empty()) submission.comments = draft.comments;
  auto posted = catalog_github_api::submit_review_request(client, budget, credential.installation_token,
                                                          target->full_name, number, submission);
  if (const auto* error = std::get_if<CatalogGitHubError>(&posted)) return refused(*error);
  const auto* review = std::get_if<catalog_github_pr::ReviewResponse>(&posted);
  // Neither an error nor a review: the POST may have taken effect, so this must not be reported as
  // a refusal.
  if (!review) return ReviewNotConfirmed{};

  const std::string pull_url = fmt::format("{}/repos/{}/pulls/{}", client.api_origin(), target->full_name, number);
  // The answer has to name the same commit, state and pull request. The address is compared as a
  // whole string, so for number 7 in o/r it must end in exactly /repos/o/r/pulls/7.
  if (!valid_github_id(review->id) || review->commit_id != expected.head_sha || review->state != "COMMENTED" ||
      review->pull_request_url != pull_url) {
    return ReviewNotConfirmed{};
  }
  return GitHubPublishedReview{
      .id = review->id,
      .commit_sha = review->commit_id,
      .url = fmt::format("{}/{}/pull/{}#pullrequestreview-{}", client.web_origin(), target->full_name, number,
                         review->id)};
}

}  // namespace tarn_github::catalog_github
