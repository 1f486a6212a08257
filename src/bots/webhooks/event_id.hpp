#pragma once
// The receipt digests of a signed custom webhook: the sender's own
// `event_id`, else what was signed, with the body's digest beside it.

#include <optional>
#include <string_view>

#include "bots/webhooks/delivery.hpp"
#include "core/json.hpp"

namespace tarn::bots::bot_triggers {

/// None when a timestamped delivery carries an `event_id` that is not 1 to
/// 128 bytes of ASCII letters, digits, ".", "_", "-" and ":".
std::optional<ReceiptDigests> event_id(std::optional<std::string_view> timestamp, std::string_view body,
                                       const tarn_core::json::Value& parsed);

}  // namespace tarn::bots::bot_triggers
