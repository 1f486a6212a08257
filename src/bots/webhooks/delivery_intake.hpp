#pragma once
// One verified webhook delivery turned into a receipt and queued trigger
// jobs; the answer is the HTTP status the receiver sends.

#include "bots/connections/connection_store.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "bots/webhooks/delivery.hpp"
#include "bots/webhooks/webhook_state.hpp"

namespace tarn::bots::bot_triggers {

/// 202 fresh, 200 duplicate or ignored, 204 test or paused, 400 rejected,
/// 401 bad signature, 404 no such source, 503 unavailable or queue full.
/// Holds the connections lock until the status is decided; tells the
/// listener about the bots of a fresh receipt after it is released.
int intake_delivery(const TriggerState& triggers, const bot_connections::ConnectionStore& connections,
                    const Delivery& delivery, const trigger_webhook_receiver::AdmissionPredicate& admit);

}  // namespace tarn::bots::bot_triggers
