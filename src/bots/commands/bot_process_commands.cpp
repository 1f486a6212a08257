#include "bots/commands/bot_process_commands.hpp"

#include "bots/commands/bot_command_error.hpp"
#include "bots/processes/bot_processes.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using Processes = ipc::State<BotProcesses>;

// The id is the registry's key as given: a name of no bot has no commands.
std::expected<std::vector<RunningCommand>, BotError> bots_running_commands(Processes processes, std::string id) {
  return processes->running_command_views(id);
}

// Answers once the command's process group is gone; the changed event follows every stop.
std::expected<void, BotError> bots_stop_command(Processes processes, std::string id, std::string session) {
  if (auto stopped = processes->stop_command(id, session); !stopped) {
    return std::unexpected(BotError{std::move(stopped.error())});
  }
  return {};
}

}  // namespace

constinit const ipc::CommandEntry kBotsRunningCommandsCommand = ipc::command<&bots_running_commands>(
    {.name = "bots_running_commands",
     .args = {"id"},
     .run = ipc::RunMode::Blocking,
     .doc = "The commands a bot left running, and the end of what each printed, for the Agents tab."});
// Stops a command a bot left running.
constinit const ipc::CommandEntry kBotsStopCommandCommand = ipc::command<&bots_stop_command>(
    {.name = "bots_stop_command",
     .args = {"id", "session"},
     .run = ipc::RunMode::Blocking});

}  // namespace tarn::bots
