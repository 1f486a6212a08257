#pragma once
// The two skill functions a model without a shell reaches a bot's active
// skills by: `bot_skill_list` lists them and `bot_skill_read` returns a
// skill's SKILL.md or one Markdown or text file of it. Reading grants
// nothing else: no execution, no project, no file outside the skill.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn::bots {

inline constexpr std::string_view kSkillListFunction = "bot_skill_list";
inline constexpr std::string_view kSkillReadFunction = "bot_skill_read";
inline constexpr std::string_view kSkillReferenceRefused =
    "That file is not an available reference in an installed skill.";

/// The answer of the skill function `function` called with `arguments`: the
/// success text, or the refusal text the model is given.
std::expected<std::string, std::string> read_skill(const std::filesystem::path& bot_dir, std::string_view function,
                                                   const tarn_core::json::Value& arguments);

}  // namespace tarn::bots
