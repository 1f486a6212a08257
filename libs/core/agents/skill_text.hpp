#pragma once
// The `tarn` skill document that teaches an agent the tool CLI and the tools.

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn_core::agents::skill_text {

/// Renders a skill document for `program` from a purpose phrase, tool
/// definitions and a guide. Tolerates any definition shape; never fails.
std::string render_tools_skill(std::string_view program, std::string_view purpose, const json::Array& tools,
                               std::string_view guide);

/// The skill document for coding agents, with the agent tool list.
std::string agent_skill_text(std::string_view program);

/// Whether `text` begins as every skill document Tarn renders does, for any
/// program path and tool list.
bool is_tarn_skill(std::string_view text);

/// The English guide to working with a team: adding members, starting,
/// following and landing workers, and the shared notes.
std::string_view team_guide();

}  // namespace tarn_core::agents::skill_text
