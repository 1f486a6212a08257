#pragma once
// The grant side of the connector catalogue: the repositories an account can
// grant, granting an account (or one repository of it) to a bot, taking
// grants back, removing an account, and the refresh of an account's
// credentials before use. Every call blocks on the network.

#include <optional>
#include <string>
#include <string_view>

#include "bots/accounts/catalog_service.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/model/catalog_records.hpp"
#include "bots/model/catalog_requests.hpp"

namespace tarn::bots::bot_catalog {

inline constexpr std::string_view kNotGitHub = "This connection is not GitHub.";
inline constexpr std::string_view kOnlyGitHubRepositories = "Only GitHub accepts a repository here.";
inline constexpr std::string_view kChooseGrantedRepository = "Choose the GitHub repository this bot can access.";

/// The account's secret, refreshed and saved first when it is about to expire.
Result<Secret> fresh_account_secret(CatalogService& service, std::string_view account_id);

Result<CatalogView> list_repositories(CatalogService& service, const Viewer& viewer, std::string_view account_id);

/// Grants the account to the bot whose owner key `viewer` holds (made at admission).
Result<CatalogView> assign_account_to_bot(CatalogService& service, std::string_view bot_id, const Viewer& viewer,
                                          const catalog_request::Assign& request);

/// Removes the bot's grants of the account (one repository's with `pair`),
/// then revokes their broker scopes; `remoteRevoked` tells whether the broker
/// accepted at least one revocation.
Result<CatalogView> revoke_bot_grants(CatalogService& service, const Viewer& viewer, std::string_view account_id,
                                      std::optional<RepositoryPair> pair);

/// Removes the account with every grant of it, then ends its session at the provider.
Result<CatalogView> disconnect_catalog_account(CatalogService& service, std::string_view account_id);

/// Best effort: asks the broker to revoke one repository grant, and ignores the answer.
void revoke_repository(const CatalogService& service, const OfficialScope& scope);

}  // namespace tarn::bots::bot_catalog
