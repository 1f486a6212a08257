#pragma once
// The one text a trigger turn starts from: a fixed frame around the owner's
// instructions (with the skills they cite) and the event's facts as data.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "bots/model/trigger_event_records.hpp"
#include "bots/model/trigger_records.hpp"

namespace tarn::bots::bot_triggers {

inline constexpr std::size_t kSkillContentLimit = 16384;
inline constexpr std::string_view kSkillContentTooLarge = "Trigger skill content cannot exceed 16 KiB.";
inline constexpr std::string_view kEventDoesNotFit = "The event no longer fits this trigger's webhook setup.";

/// The turn text for `event` under `config` in the bot's folder, or why it cannot be built.
std::expected<std::string, std::string> trigger_turn_text(const std::filesystem::path& bot_dir,
                                                          const TriggerConfig& config, const TriggerEvent& event);

}  // namespace tarn::bots::bot_triggers
