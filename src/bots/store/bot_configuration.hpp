#pragma once
// The checks, card lines and translations of a configuration change a bot
// proposes (bots/model/configuration_change.hpp): what may be proposed at
// all, what the person's card shows, and what an approved change becomes (an
// MCP server entry, a new bot's form). Reading a skill folder and the bot's
// MCP servers belong to their own stores, which hand their readers in.
// Every refusal is the English sentence the bot is shown so it can correct
// its call.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/bot_records.hpp"
#include "bots/model/configuration_change.hpp"
#include "core/json.hpp"

namespace tarn::bots {

/// What a skill folder holds, as the skill store reads it.
struct SkillPreview {
  std::string name;
  std::string digest;               // pins the folder's content for the installation
  std::vector<std::string> files;   // in the reader's order
};

/// One server of a bot's MCP configuration: its name and its entry.
struct McpServerEntry {
  std::string name;
  tarn_core::json::Value config;
  friend bool operator==(const McpServerEntry&, const McpServerEntry&) = default;
};

/// Reads a skill folder; its refusals are passed on unchanged.
using SkillReader = std::function<std::expected<SkillPreview, std::string>(const std::filesystem::path& folder)>;
/// Checks a server entry against the bot's current MCP configuration (the bot's folder given).
using McpEntryCheck =
    std::function<std::expected<void, std::string>(const std::filesystem::path& bot_dir, const McpServerEntry& entry)>;

/// The readers of the stores a change touches; an empty one skips its step.
struct ConfigurationReaders {
  SkillReader read_skill;
  McpEntryCheck check_mcp_entry;
};

/// The `bot_configure` tool definition: "name", "description" and "inputSchema".
tarn_core::json::Value bot_configure_tool();

/// True when the text looks like it carries a credential.
bool looks_like_secret(std::string_view text);

/// The server an MCP change adds, keyed by the change's name; none for other changes.
std::optional<McpServerEntry> mcp_server_for_change(const ConfigurationChange& change);

/// The form a created bot is made from: trimmed name and instructions, sky, Claude, no model or team.
NewBot bot_setup_for_change(std::string_view name, std::string_view instructions);

/// Nothing, or the refusal; `bot_dir` is the bot's folder, `bots_root` the folder of all bots.
std::expected<void, std::string> validate_configuration_change(const ConfigurationChange& change,
                                                               const std::filesystem::path& bots_root,
                                                               const std::filesystem::path& bot_dir,
                                                               const McpEntryCheck& check_mcp_entry = {});

/// The card line of a skill's files: "{} files: " and the first 20 names, then " and {} more".
std::string skill_files_line(const std::vector<std::string>& files);

/// The card lines of a checked change (an AddSkill one completed with the folder's name and files).
std::vector<std::string> configuration_card_lines(const ConfigurationChange& change,
                                                  const std::vector<std::string>& skill_files = {});

/// Checks the change for bot `bot_id` and answers its card lines; an AddSkill
/// change gets the folder's name and digest in place of the bot's.
std::expected<std::vector<std::string>, std::string> prepare_configuration_change(
    const std::filesystem::path& bots_root, std::string_view bot_id, ConfigurationChange& change,
    const ConfigurationReaders& readers);

}  // namespace tarn::bots
