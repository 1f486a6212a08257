#pragma once
// Which bot asks, and under which stored grant: the identity check through the
// owner key, the repository selection "installation:repository", the grant
// resolvers, and the lookups and secret replacement of stored accounts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bots/accounts/catalog_state.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/model/catalog_records.hpp"
#include "github/rest_records.hpp"

namespace tarn::bots {

namespace broker_client {

inline constexpr std::string_view kBotGone = "This bot is no longer available.";
inline constexpr std::string_view kIdentityUnverified = "The bot's identity could not be verified.";

/// The bot's owner key, none when it has none; with `create` it is made first.
bot_catalog::Result<std::optional<std::string>> verify_bot_identity(const bot_catalog::CatalogState& state,
                                                                    std::string_view bot_id, bool create);

/// The one grant of `owner` on an account of `provider`, narrowed by the
/// selection when one is given.
bot_catalog::Result<Assignment> resolve_granted_repository(const bot_catalog::CatalogState& state,
                                                           std::string_view owner, CatalogProvider provider,
                                                           std::optional<std::string_view> selection);

}  // namespace broker_client

namespace bot_catalog {

inline constexpr std::string_view kChooseRepository = "Choose a GitHub repository.";
inline constexpr std::string_view kReadOnly = "This bot has read-only access to this repository.";
inline constexpr std::string_view kOfficialFirst = "Connect the official Tarn GitHub App first.";

/// "installation:repository", both canonical positive decimal numbers.
Result<RepositoryPair> parse_repository_selection(std::string_view text);
std::string repository_selection(std::uint64_t installation, std::uint64_t repository);

/// The one GitHub grant of `owner` on repository `repository_id`, whatever the installation.
Result<Assignment> resolve_granted_repository_by_id(const CatalogState& state, std::string_view owner,
                                                    std::uint64_t repository_id);

struct OfficialGrant {
  Assignment assignment;
  std::string origin;
  std::string generation;
  std::string token;
};
Result<OfficialGrant> resolve_official_grant(const CatalogState& state, std::string_view bot_id,
                                             std::optional<std::string_view> selection, bool comment_needed);

struct WebhookGrant {
  std::string account_id;
  std::string selection;
  std::string webhook_generation;
  std::string label;
  std::uint64_t repository = 0;
};
Result<WebhookGrant> resolve_webhook_grant(const CatalogState& state, std::string_view owner,
                                           std::string_view selection);

/// The broker scope a review of the repository is published under, none for a grant without one.
Result<std::optional<OfficialScope>> resolve_publishing_grant(const CatalogState& state, std::string_view bot_id,
                                                              std::uint64_t repository_id);

/// The stored form of a GitHub App token answer: expiries are `now` plus the
/// lifetimes, held at the signed 64-bit limit; a missing lifetime leaves none.
Secret secret_from_token_response(std::string_view client_id,
                                  const tarn_github::catalog_github_tokens::TokenResponse& answer,
                                  std::int64_t now);

/// Gives the account `account_id` at `version` the new secret and a new version.
Result<void> replace_account_secret(CatalogState& state, std::string_view account_id, std::string_view version,
                                    const Secret& secret);

}  // namespace bot_catalog

namespace catalog_github {

inline constexpr std::string_view kReconnectNeeded = "This account needs to be reconnected.";

/// A copy of the account as it is stored now.
bot_catalog::Result<Account> check_connection_revision(const bot_catalog::CatalogState& state,
                                                       std::string_view account_id);

/// None for the text that asks for a reconnection, the text itself otherwise.
std::optional<std::string> reconnect_needed_error(std::string error);

}  // namespace catalog_github

}  // namespace tarn::bots
