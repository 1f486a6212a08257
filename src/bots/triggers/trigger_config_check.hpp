#pragma once
// What a trigger rule must satisfy before it is stored: its texts, its events
// against its source's kind, and the skills it cites.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/trigger_records.hpp"

namespace tarn::bots::bot_triggers {

inline constexpr std::string_view kInvalidTrigger = "Check the trigger's name, events, filters and instructions.";
inline constexpr std::string_view kInvalidSkillReferences =
    "Use up to four valid skill:// names in trigger instructions.";
inline constexpr std::string_view kSkillNotEnabled = "Every referenced skill must be enabled on this bot.";

/// Checks `config` against the source its `sourceId` names.
std::expected<void, std::string> validate_trigger_config(const TriggerConfig& config, const TriggerSource& source);

/// The distinct skill names the rule cites: `skill`, then every skill:// word
/// of the instructions; at most four valid names.
std::expected<std::vector<std::string>, std::string> cited_skills(const TriggerConfig& config);

/// Every skill the rule cites must be one of the bot's active skills; the
/// folder is not read when the rule cites none.
std::expected<void, std::string> check_skill_references(const std::filesystem::path& bot_dir,
                                                        const TriggerConfig& config);

}  // namespace tarn::bots::bot_triggers
