#pragma once
// The newest receipts of one source, for the connection views.

#include <string_view>
#include <vector>

#include "bots/model/connection_records.hpp"
#include "bots/triggers/trigger_store.hpp"

namespace tarn::bots::bot_triggers {

/// At most 50, newest first.
TriggerResult<std::vector<bot_connections::ConnectionDelivery>> recent_receipts(const TriggerState& state,
                                                                                 std::string_view source_id);

}  // namespace tarn::bots::bot_triggers
