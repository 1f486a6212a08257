#pragma once
// The `tarn` skill in a bot's `.claude/skills`: how the program calls Tarn's
// bot tools from its shell through the `--cli` relay.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn::bots::claude {

/// The skill document for `program` and the bot's tool definitions.
std::string tool_skill_text(const std::filesystem::path& program, const tarn_core::json::Array& tools);

/// Replaces `.claude/skills/tarn/SKILL.md` in the bot folder whole; the
/// system's error text on failure.
std::expected<void, std::string> write_tool_skill(const std::filesystem::path& bot_dir,
                                                  const std::filesystem::path& program,
                                                  const tarn_core::json::Array& tools);

}  // namespace tarn::bots::claude
