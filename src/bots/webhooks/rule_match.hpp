#pragma once
// Whether one trigger rule takes one event, and the event's stored JSON.

#include <expected>
#include <string>

#include "bots/model/trigger_event_records.hpp"
#include "bots/model/trigger_records.hpp"

namespace tarn::bots::bot_triggers {

/// Its events hold the kind; a context exactly when the rule picks one; the
/// branch, label and draft filters pass.
bool rule_matches_event(const TriggerConfig& rule, const TriggerEvent& event);

/// The compact JSON a job stores and its turn reads; kDatabaseUnavailable when it cannot be written.
std::expected<std::string, std::string> trigger_event_json(const TriggerEvent& event);

}  // namespace tarn::bots::bot_triggers
