/*
 * Publishes a prepared review through the broker named by the bot's grant. The owner key, the
 * grant and the broker address are checked first, and then a record is written under the bots
 * root. That record is the gate: among several approvals with the same key, the one that creates
 * it goes on to post. A clear refusal removes it again, while success or an unclear outcome leaves
 * it in place.
 */
#include "bots/connectors/review_publishing.hpp"

#include <optional>
#include <string>
#include <utility>

#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/accounts/github_transport.hpp"
#include "bots/connectors/review_records.hpp"
#include "core/unix_secs.hpp"

namespace tarn::bots {

namespace broker = tarn_github::broker_client;

std::expected<tarn_github::GitHubPublishedReview, std::string> publish_prepared_review(
    bot_catalog::CatalogState& state, std::string_view bot_id, const PreparedGitHubReview& review,
    std::string_view attempt) {
  return publish_prepared_review(state, bot_id, review, attempt, ReviewPublishingLimits{});
}

std::expected<tarn_github::GitHubPublishedReview, std::string> publish_prepared_review(
    bot_catalog::CatalogState& state, std::string_view bot_id, const PreparedGitHubReview& review,
    std::string_view attempt, const ReviewPublishingLimits& limits) {
  // Passing false means that publishing does not create an owner key; a bot without one is simply
  // not granted.
  auto owner = broker_client::verify_bot_identity(state, bot_id, false);
  if (!owner) return std::unexpected(std::move(owner.error()));
  if (!*owner) return std::unexpected(std::string(bot_catalog::kNotGranted));

  // Whatever keeps the lookup from one grant of this generation, the review
  // was prepared under a grant that is no longer there.
  auto grant = bot_catalog::find_comment_grant(state, **owner, CatalogProvider::Github, review.repository,
                                               review.generation);
  if (!grant || !grant->repository || !grant->repository->official) {
    return std::unexpected(std::string(kReviewGrantChanged));
  }
  const ScopedRepository& repository = *grant->repository;
  const OfficialScope& scope = *repository.official;

  // Comes before the record is written, so a changed broker address does not use up the attempt
  // for this head.
  auto client = broker::check_broker_unchanged(scope.origin, broker::configured_broker_address(), broker_platform());
  if (!client) return std::unexpected(std::move(client.error()));
  client->set_request_timeout(limits.broker_timeout);

  // Uses the repository's id rather than its label, so "OCTO/Tarn" and "octo/tarn" share one
  // record. A push changes the head and so gives a new key.
  const review_records::PublicationKey key{.owner = **owner,
                                           .repository = repository.repository,
                                           .number = review.review.number,
                                           .head = review.review.revision.head_sha};
  // Written before the post, so if the process stops in between, a repeat is blocked instead of
  // posted twice. False means the key is already taken.
  auto recorded = review_records::record_publication(state.bots_root, key, attempt, tarn_core::unix_secs::now_secs());
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  if (!*recorded) return std::unexpected(std::string(kReviewAlreadyAttempted));

  auto published = broker::post_review(*client, review.review, scope.token);
  if (published) return std::move(*published);
  // A timeout ends here, and the record stays because the review may have been posted.
  if (!broker::review_refused(published.error())) return std::unexpected(broker::review_not_confirmed(std::nullopt));
  // Nothing reached GitHub, so a later approval of this head may try again;
  // a record that stays behind only blocks like an unconfirmed one.
  (void)review_records::delete_publication(state.bots_root, key, attempt);
  return std::unexpected(std::string(broker::broker_error_text(published.error())));
}

}  // namespace tarn::bots
