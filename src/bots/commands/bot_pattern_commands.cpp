/*
 * Lets the UI read, extend and cut back the list of command patterns a bot may run. Each handler
 * hands the bots folder and the bot id to one store function, and bot_result turns the store's
 * outcome into the BotError form the command layer answers with. The handlers check nothing and
 * keep nothing between calls.
 */
#include "bots/commands/bot_pattern_commands.hpp"

#include "bots/commands/bot_command_error.hpp"
#include "bots/store/bots_root.hpp"
#include "bots/store/command_patterns.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using Root = ipc::State<BotsRoot>;

std::expected<std::vector<std::string>, BotError> bots_allowed_commands(Root root, std::string id) {
  return bot_result(allowed_patterns(root->path, id));
}

// The whole list goes to the store in one call, so the caller gets one answer for all the
// patterns, not one for each.
std::expected<std::vector<std::string>, BotError> bots_allow_commands(Root root, std::string id,
                                                                      std::vector<std::string> patterns) {
  return bot_result(allow_patterns(root->path, id, patterns));
}

std::expected<std::vector<std::string>, BotError> bots_disallow_command(Root root, std::string id,
                                                                        std::string pattern) {
  return bot_result(disallow_pattern(root->path, id, pattern));
}

using ipc::RunMode;

}  // namespace

// The names in args follow the handler's parameters after Root, which the app supplies and the
// caller doesn't send. Keep both in the same order.
constinit const ipc::CommandEntry kBotsAllowedCommandsCommand = ipc::command<&bots_allowed_commands>(
    {.name = "bots_allowed_commands",
     .args = {"id"},
     .run = RunMode::Blocking,
     .doc = "The command patterns a bot may run, for the details tab."});
constinit const ipc::CommandEntry kBotsAllowCommandsCommand = ipc::command<&bots_allow_commands>(
    {.name = "bots_allow_commands",
     .args = {"id", "patterns"},
     .run = RunMode::Blocking,
     .doc = "Lets a bot run the command patterns, one per entry. Returns the patterns after it."});
constinit const ipc::CommandEntry kBotsDisallowCommandCommand = ipc::command<&bots_disallow_command>(
    {.name = "bots_disallow_command",
     .args = {"id", "pattern"},
     .run = RunMode::Blocking,
     .doc = "Takes a command pattern back from a bot. Returns the patterns after it."});

}  // namespace tarn::bots
