#pragma once
// The context a trigger on a signed custom webhook hands its bot: the scalar
// fields its context paths pick from a delivery body that passed every
// filter, and the check that a stored event's context still fits its rule.

#include <map>
#include <optional>
#include <string>

#include "bots/model/payload_filter_records.hpp"
#include "core/json.hpp"

namespace tarn::bots::trigger_webhook_payload {

/// Context fields by the path that picked them, in ascending byte order; the
/// values as found in the body (an integer stays an integer).
using WebhookContext = std::map<std::string, tarn_core::json::Value>;

/// The scalar fields within limits that the context paths pick; a path that
/// is missing or holds anything else is left out.
WebhookContext pick_context(const WebhookPayloadConfig& config, const tarn_core::json::Value& body);

/// None when a filter fails (the first failure ends the evaluation), else the
/// context, possibly empty.
std::optional<WebhookContext> evaluate_payload(const WebhookPayloadConfig& config, const tarn_core::json::Value& body);

/// At most 12 entries, each keyed by one of the configuration's context paths
/// in its valid form and holding a scalar within limits. An empty context fits.
bool context_fits(const WebhookPayloadConfig& config, const WebhookContext& context);

}  // namespace tarn::bots::trigger_webhook_payload
