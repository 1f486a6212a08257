/*
 * Posts a trigger's review on a pull request, through the broker or a GitHub App, and returns the
 * published review as JSON. Both ways record the attempt on the head before sending. A definite
 * refusal takes the record back, so the head may be tried again; an unconfirmed outcome leaves it,
 * and a later attempt on that head ends in kReviewAlreadyAttempted. The order differs: the broker
 * way records first and then resolves its grant, while the App way mints its token before it
 * records.
 */
#include "bots/connectors/trigger_review_publishing.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/github_transport.hpp"
#include "bots/connectors/review_publishing.hpp"
#include "bots/triggers/publications.hpp"
#include "core/json_record.hpp"
#include "github/publication_credential.hpp"
#include "github/pull_request_forms.hpp"
#include "github/review_submission.hpp"

namespace tarn::bots {
namespace {

namespace broker = tarn_github::broker_client;
namespace gh = tarn_github::catalog_github;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

std::expected<std::string, std::string> receipt(const tarn_github::GitHubPublishedReview& review) {
  return tarn_core::json::to_json(review);
}

// A definite refusal: nothing reached GitHub, so this head may be tried again.
std::unexpected<std::string> refused(const bot_triggers::TriggerState& triggers, const bot_triggers::ClaimedJob& job,
                                     const TriggerPullTarget& target, std::string text) {
  (void)bot_triggers::delete_publication(triggers, job, target.repository, target.number, target.head);
  // The refusal text is returned even if the delete failed; in that case the record stays and
  // keeps blocking this head.
  return std::unexpected(std::move(text));
}

}  // namespace

namespace catalog_github {

bool trigger_grant_for_bot(const bot_triggers::TriggerState& state, const bot_triggers::ClaimedJob& job) {
  return bot_triggers::job_is_active(state, job);
}

}  // namespace catalog_github

std::expected<std::string, std::string> publish_trigger_review_broker(const bot_triggers::TriggerState& triggers,
                                                                      const bot_triggers::ClaimedJob& job,
                                                                      bot_catalog::CatalogState& catalog,
                                                                      const TriggerPullTarget& target,
                                                                      const broker::Review& review) {
  if (!catalog_github::trigger_grant_for_bot(triggers, job)) return refuse(kRecordUnsafe);
  // An error means the record could not be written, false that this head already has one. Both
  // return without going through refused, which would delete the record of the earlier attempt.
  auto recorded = bot_triggers::record_publication(triggers, job, target.repository, target.number, target.head);
  if (!recorded) return refuse(kRecordUnsafe);
  if (!*recorded) return refuse(kReviewAlreadyAttempted);

  // From here on the record exists, so each failure before the post has to go through refused, or
  // the head would stay blocked though nothing was sent.
  auto scope = bot_catalog::resolve_publishing_grant(catalog, job.bot, target.repository);
  if (!scope) return refused(triggers, job, target, std::move(scope.error()));
  if (!*scope) return refused(triggers, job, target, std::string(bot_catalog::kNotGranted));
  auto client = broker::check_broker_unchanged((*scope)->origin, broker::configured_broker_address(), broker_platform());
  if (!client) return refused(triggers, job, target, std::move(client.error()));

  auto published = broker::post_review(*client, review, (*scope)->token);
  if (published) return receipt(*published);
  // Not a clear refusal, so the review may have been posted. The record is kept on purpose:
  // removing it could let a second review onto the same head.
  if (!broker::review_refused(published.error())) return std::unexpected(broker::review_not_confirmed(std::nullopt));
  return refused(triggers, job, target, std::string(broker::broker_error_text(published.error())));
}

std::expected<std::string, std::string> publish_trigger_review_app(const AppPublisher& publisher,
                                                                   const bot_triggers::TriggerState& triggers,
                                                                   const bot_triggers::ClaimedJob& job,
                                                                   const TriggerPullTarget& target,
                                                                   const tarn_github::GitHubPrRevision& expected,
                                                                   const tarn_github::GitHubReviewDraft& draft) {
  auto credential =
      gh::mint_installation_token(publisher.client, publisher.key, publisher.installation, target.repository);
  // Nothing is recorded yet, so a failed mint needs no undoing and the head stays open for another
  // try.
  if (!credential) return std::unexpected(gh::github_error_text(credential.error()));
  // Asked after the mint, so a job that stopped being active during that call ends here without
  // leaving a record.
  if (!catalog_github::trigger_grant_for_bot(triggers, job)) return refuse(bot_triggers::kNoLongerEnabled);
  auto recorded = bot_triggers::record_publication(triggers, job, target.repository, target.number, target.head);
  if (!recorded) return refuse(kRecordFailed);
  if (!*recorded) return refuse(kReviewAlreadyAttempted);
  // The draft is checked after the record is written, so a bad draft must take the record back. No
  // submission has been made at this point.
  if (auto checked = tarn_github::catalog_github_pr::check_review_draft(expected, draft); !checked) {
    return refused(triggers, job, target, gh::github_error_text(checked.error()));
  }
  const gh::ReviewOutcome outcome = gh::submit_review(*credential, target.number, expected, draft);
  if (const auto* published = std::get_if<tarn_github::GitHubPublishedReview>(&outcome)) return receipt(*published);
  if (const auto* refusal = std::get_if<gh::ReviewRefused>(&outcome)) {
    return refused(triggers, job, target, refusal->text);
  }
  // Neither published nor refused: the outcome is unknown, and the record stays in place.
  return std::unexpected(broker::review_not_confirmed(std::nullopt));
}

}  // namespace tarn::bots
