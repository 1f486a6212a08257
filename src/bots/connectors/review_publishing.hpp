#pragma once
// Posting a review the owner approved in the chat. The attempt is recorded
// before anything is sent, keyed by the bot, repository, pull request and
// head, so a review whose outcome stayed unknown is never posted twice.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "bots/accounts/catalog_state.hpp"
#include "bots/model/connector_read_records.hpp"
#include "github/broker_client.hpp"
#include "github/github_records.hpp"

namespace tarn::bots {

inline constexpr std::string_view kReviewGrantChanged =
    "The GitHub grant changed. Prepare a new review before publishing.";
inline constexpr std::string_view kReviewAlreadyAttempted =
    "A review of this revision has already been attempted by this bot. Check GitHub.";

/// How long the broker may take to answer the review; tests shorten it.
struct ReviewPublishingLimits {
  std::chrono::milliseconds broker_timeout = tarn_github::broker_client::kRequestTimeout;
};

/// Publishes the approved review through the broker; `attempt` names this
/// approval (the request's message id) so only its own record is removed.
std::expected<tarn_github::GitHubPublishedReview, std::string> publish_prepared_review(
    bot_catalog::CatalogState& state, std::string_view bot_id, const PreparedGitHubReview& review,
    std::string_view attempt);

std::expected<tarn_github::GitHubPublishedReview, std::string> publish_prepared_review(
    bot_catalog::CatalogState& state, std::string_view bot_id, const PreparedGitHubReview& review,
    std::string_view attempt, const ReviewPublishingLimits& limits);

}  // namespace tarn::bots
