#pragma once
// One request of the connector panel against the catalogue: which requests
// need a bot and which refuse one, the bot's identity, then the request.

#include <optional>
#include <string>
#include <string_view>

#include "bots/accounts/catalog_service.hpp"
#include "bots/model/catalog_requests.hpp"

namespace tarn::bots::bot_catalog {

inline constexpr std::string_view kBotRule = "Manage accounts in Settings and grant access from a bot.";

/// Runs `request` for the profile (no bot) or for one bot; blocks on the network.
Result<CatalogView> run_catalog_request(CatalogService& service, const std::optional<std::string>& bot_id,
                                        const CatalogRequest& request);

/// Assign, RevokeRepository, Revoke and Disconnect: the requests that change grants.
bool changes_grants(const CatalogRequest& request);

}  // namespace tarn::bots::bot_catalog
