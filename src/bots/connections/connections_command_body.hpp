#pragma once
// The blocking body of `bots_connections`: the bot's folder and owner key, the
// receiver the action needs, the action itself, the change notice, and the
// recent deliveries of each local view.

#include <filesystem>
#include <string_view>

#include "bots/connections/connection_store.hpp"
#include "bots/connections/webhook_runtime.hpp"
#include "bots/model/connection_records.hpp"

namespace tarn::bots::bot_connections {

/// `runtime` may be null: the receiver then counts as stopped and cannot be started.
Result<ConnectionUpdate> bots_connections_blocking(const std::filesystem::path& bots_root, ConnectionStore& store,
                                                   WebhookRuntime* runtime, std::string_view bot_id,
                                                   const ConnectionAction& action);

}  // namespace tarn::bots::bot_connections
