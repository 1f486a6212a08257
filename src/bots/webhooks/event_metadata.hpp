#pragma once
// The facts an event must hold before a job carries it to a trigger turn.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "bots/model/trigger_event_records.hpp"

namespace tarn::bots::bot_triggers {

inline constexpr std::string_view kInvalidEventMetadata = "The connection returned invalid event metadata.";

/// 1 to `limit` bytes, no white space at either end, no control character.
bool is_display_text(std::string_view text, std::size_t limit);

/// The four pull-request kinds.
bool is_pull_request_event(TriggerEventKind kind);

std::expected<void, std::string> validate_event_metadata(const TriggerEvent& event);

}  // namespace tarn::bots::bot_triggers
