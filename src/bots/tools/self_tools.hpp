#pragma once
// A bot's look at itself and its own narrowing: `bot_read_self` shows its
// settings without paths, addresses or secrets; `bot_adjust_self` rewrites
// its instructions or profile, or gives up skills, MCP servers and command
// patterns. Nothing here widens what a bot may do.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bots/model/bot_records.hpp"
#include "bots/tools/bot_tool_service.hpp"
#include "core/json.hpp"

namespace tarn::bots::tools {

/// The five optional profile texts `update_profile` may change.
struct ProfileChanges {
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> color;
  std::optional<std::string> model;
  std::optional<std::string> team;

  bool empty() const { return !name && !title && !color && !model && !team; }
};

/// Checks every given field, then writes bot.json once under its lock: a
/// blank title, model or team clears it. The details read back, or the first refusal.
std::expected<BotDetail, std::string> update_profile(const std::filesystem::path& root, std::string_view id,
                                                     const ProfileChanges& changes);

/// The bot's skill folder `.claude/skills/<name>` or `.claude/inactive-skills/<name>`,
/// a real folder reached through no link; "the bot has no skill with that name" otherwise.
std::expected<std::filesystem::path, std::string> find_skill(const std::filesystem::path& bot_dir,
                                                             std::string_view name);

/// Deletes the skill's folder and all in it under the skills lock.
std::expected<void, std::string> remove_skill(const std::filesystem::path& bot_dir,
                                                                  std::string_view name);

/// What `bot_read_self` lists that other parts of the program keep. A part
/// that is not there lists nothing.
struct SelfSources {
  // The active skills as {"name", "description"}.
  std::function<std::expected<tarn_core::json::Array, std::string>(const std::filesystem::path& bot_dir)> skills;
  // The MCP servers as {"name", "transport"}, by name.
  std::function<std::expected<tarn_core::json::Array, std::string>(const std::filesystem::path& bot_dir)> mcp_servers;
  // Removes the named MCP server from the bot's mcp.json.
  std::function<std::expected<void, std::string>(const std::filesystem::path& bot_dir, std::string_view name)>
      remove_mcp_server;
};

/// The body of `bot_read_self`: compact JSON of the bot's settings.
ToolOutcome read_personal_settings(const std::filesystem::path& root, const BotToolContext& context,
                                   const SelfSources& sources);

/// Adds the `bot_read_self` and `bot_adjust_self` rows.
void add_self_tools(BotToolService& service, SelfSources sources);

}  // namespace tarn::bots::tools
