#pragma once
// The catalogue's accounts as one bot (or every bot) sees them, and the
// answer of the bot tool `bot_connector_list`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/accounts/catalog_state.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/model/catalog_views.hpp"

namespace tarn::bots::bot_catalog {

/// Every account in file order, with the grants of `owner`; without an owner
/// the names of the bots that use each account.
Result<std::vector<CatalogAccountView>> catalog_accounts(const CatalogState& state,
                                                         const std::optional<std::string>& owner);

/// The entry of an account assigned to the bot; none for one that is not.
std::optional<ConnectionEntry> connection_entry(const CatalogAccountView& view);

/// Whether `operation` is one of the provider's operations (exact match).
bool allows_operation(CatalogProvider provider, std::string_view operation);

/// {"connections":[...]}: the connectors the bot holds a grant of.
Result<std::string> connector_grant_for_bot(const CatalogState& state, std::string_view bot_id);

}  // namespace tarn::bots::bot_catalog
