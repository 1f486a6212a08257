#pragma once
// An account's credentials as a read may use them now: a GitHub App user
// token or a hosted MCP grant about to expire is refreshed first and saved
// back. Blocks on the network; callers run it off the UI thread.

#include <memory>
#include <mutex>
#include <string_view>

#include "bots/accounts/catalog_state.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/model/catalog_records.hpp"

namespace tarn::bots::catalog_github {

/// The lock of one account's credentials: every refresh of it holds the
/// lock, and so does removing the account, so the two never interleave.
std::shared_ptr<std::mutex> account_lock(bot_catalog::CatalogState& state, std::string_view account_id);

/// The account's current secret, refreshed when it is about to expire. A
/// refresh whose save fails answers the failure, and its new secret serves
/// the next calls of this session while the stored account stays unchanged.
bot_catalog::Result<Secret> refresh_connection_token(bot_catalog::CatalogState& state, std::string_view account_id);

}  // namespace tarn::bots::catalog_github
