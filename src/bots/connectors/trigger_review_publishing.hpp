#pragma once
// A trigger turn's one review of its pull request, by either road: through
// the broker of the official GitHub connection, or as a GitHub App that the
// runner's owner admitted. Both record the attempt before anything is sent,
// so a bot reviews one head commit at most once; they block, so the trigger
// tools run them as a task under a bounded wait.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "bots/accounts/catalog_state.hpp"
#include "bots/triggers/job_queue.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "github/app_credentials.hpp"
#include "github/broker_client.hpp"
#include "github/catalog_github.hpp"
#include "github/github_records.hpp"

namespace tarn::bots {

inline constexpr std::string_view kRecordUnsafe = "This trigger changed or the review could not be recorded safely.";
inline constexpr std::string_view kRecordFailed = "Could not record this review safely.";
inline constexpr std::string_view kReceiptUnreadable = "Could not read the review receipt.";
inline constexpr std::string_view kRequestUnfinished = "The GitHub request could not finish.";

namespace catalog_github {

/// Whether the job may still act for its bot: the bot, its owner key, the
/// rule at the job's revision and the job's source are there and on.
bool trigger_grant_for_bot(const bot_triggers::TriggerState& state, const bot_triggers::ClaimedJob& job);

}  // namespace catalog_github

/// The pull request a job's review goes to.
struct TriggerPullTarget {
  std::uint64_t repository = 0;
  std::uint64_t number = 0;
  std::string head;
};

/// Publishes through the broker; the published review as compact JSON text, or the sentence for the bot.
std::expected<std::string, std::string> publish_trigger_review_broker(const bot_triggers::TriggerState& triggers,
                                                                      const bot_triggers::ClaimedJob& job,
                                                                      bot_catalog::CatalogState& catalog,
                                                                      const TriggerPullTarget& target,
                                                                      const tarn_github::broker_client::Review& review);

/// What an admitted publisher posts with: its App key and installation.
struct AppPublisher {
  tarn_github::catalog_github::GitHubRestClient client;
  std::shared_ptr<const tarn_github::catalog_github_pr::GitHubAppKey> key;
  std::uint64_t installation = 0;
};

/// Publishes as the admitted GitHub App; the published review as compact JSON text, or the sentence for the bot.
std::expected<std::string, std::string> publish_trigger_review_app(const AppPublisher& publisher,
                                                                   const bot_triggers::TriggerState& triggers,
                                                                   const bot_triggers::ClaimedJob& job,
                                                                   const TriggerPullTarget& target,
                                                                   const tarn_github::GitHubPrRevision& expected,
                                                                   const tarn_github::GitHubReviewDraft& draft);

}  // namespace tarn::bots
