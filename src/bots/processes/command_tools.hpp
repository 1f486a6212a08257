#pragma once
// The answers of a bot's three background-command tools, over the registry.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bots/processes/bot_processes.hpp"
#include "core/json.hpp"

namespace tarn::bots {

/// What a tool answers: its text, or the text of its refusal.
using CommandToolAnswer = std::expected<std::string, std::string>;

/// Where a command runs: the worktree the call names, none for the bot's
/// folder, or the refusal the bot gets.
using CommandFolder = std::function<std::expected<std::optional<std::filesystem::path>, std::string>()>;

/// `bot_start_command`: refused in worktree-only mode, else starts `command`
/// of `arguments` where `folder` says (asked once the command is read).
CommandToolAnswer start_command_tool(BotProcesses& processes, const BotProcesses::Conversation& conversation,
                                     bool worktree_only, const tarn_core::json::Value& arguments,
                                     const CommandFolder& folder = {});
/// `bot_commands_status`: the bot's commands, newest first, with the end of each output.
CommandToolAnswer commands_status_tool(BotProcesses& processes, const std::string& bot);
/// `bot_stop_command`: stops the command `id` of `arguments`.
CommandToolAnswer stop_command_tool(BotProcesses& processes, const std::string& bot,
                                    const tarn_core::json::Value& arguments);

}  // namespace tarn::bots
