#pragma once
// The connections a bot's trigger rules can take deliveries from.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/connections/connection_store.hpp"
#include "bots/model/trigger_records.hpp"

namespace tarn::bots::bot_connections {

/// The bot's sources in stored order: its own records of this owner key that
/// are not GitHub failed-run alerts, as they stand now. None without an owner key.
Result<std::vector<TriggerSource>> lock_connections(const ConnectionStore& store, std::string_view bot,
                                                    std::optional<std::string_view> owner);

}  // namespace tarn::bots::bot_connections
