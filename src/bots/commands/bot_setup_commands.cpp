/*
 * Reads and changes how a bot works: its engine, model and team, its approval mode and its default
 * project. Most handlers pass straight through to the store and convert the result with
 * bot_result. The default project takes more steps: reading it goes through the bot's settings
 * file, and setting it first compares the id with the workspace's registered projects.
 */
#include "bots/commands/bot_setup_commands.hpp"

#include <algorithm>

#include "bots/commands/bot_command_error.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/bots_root.hpp"
#include "ipc/command.hpp"
#include "workspace/project_commands.hpp"

namespace tarn::bots {
namespace {

using Root = ipc::State<BotsRoot>;

// Reaches the caller word for word as the message of an InvalidBot error.
constexpr std::string_view kProjectNotRegistered = "that project is no longer registered in Tarn";

// The setup replaces all three values together. One that leaves out the team clears the team the
// bot had, so a caller has to send the values it wants to keep.
std::expected<BotDetail, BotError> bots_update_setup(Root root, std::string id, BotSetup setup) {
  return bot_result(update_bot_setup(root->path, id, setup));
}

std::expected<ApprovalMode, BotError> bots_approval_mode(Root root, std::string id) {
  return bot_result(read_approval_mode(root->path, id));
}

std::expected<ApprovalMode, BotError> bots_set_approval_mode(Root root, std::string id, ApprovalMode mode) {
  return bot_result(set_approval_mode(root->path, id, mode));
}

// Finding the folder first separates an unknown bot from settings that can't be read. A bot
// without a default project is a success with an empty optional, which the caller receives as
// null.
std::expected<std::optional<std::string>, BotError> bots_default_project(Root root, std::string id) {
  auto folder = existing_bot_dir(root->path, id);
  if (!folder) return std::unexpected(BotError{std::move(folder.error())});
  auto settings = read_bot_json(*folder);
  if (!settings) return std::unexpected(BotError{std::move(settings.error())});
  return settings->default_project_id;
}

// The project is looked up before the bot, and only among the registered ones:
// a default project is context, never a grant.
std::expected<void, error::IpcError> bots_set_default_project(Root root, ipc::State<workspace::WorkspaceService> repos,
                                                              std::string id, std::optional<std::string> project_id) {
  // Without a project id there is nothing to look up: the empty value goes on to the store and
  // clears the default.
  if (project_id) {
    auto listed = workspace::workspace_commands::list_repos(*repos);
    // The workspace fails with an error type of its own, which is why this handler answers with
    // IpcError where its neighbours use BotError.
    if (!listed) return std::unexpected(error::to_ipc_error(std::move(listed.error())));
    // The id has to match exactly. With no registered projects none_of is true, so every id is
    // refused.
    if (std::ranges::none_of(*listed, [&](const workspace::Repo& repo) { return repo.id == *project_id; })) {
      return std::unexpected(to_ipc_error(BotError{std::string(kProjectNotRegistered)}));
    }
  }
  if (auto set = set_default_project(root->path, id, project_id); !set) {
    return std::unexpected(to_ipc_error(BotError{std::move(set.error())}));
  }
  return {};
}

using ipc::RunMode;

}  // namespace

constinit const ipc::CommandEntry kBotsUpdateSetupCommand = ipc::command<&bots_update_setup>(
    {.name = "bots_update_setup",
     .args = {"id", "setup"},
     .run = RunMode::Blocking,
     .doc = "Changes a bot's engine, model and team. Its name, colour and instructions stay as they are."});
constinit const ipc::CommandEntry kBotsApprovalModeCommand = ipc::command<&bots_approval_mode>(
    {.name = "bots_approval_mode", .args = {"id"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kBotsSetApprovalModeCommand = ipc::command<&bots_set_approval_mode>(
    {.name = "bots_set_approval_mode", .args = {"id", "mode"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kBotsDefaultProjectCommand = ipc::command<&bots_default_project>(
    {.name = "bots_default_project",
     .args = {"id"},
     .run = RunMode::Blocking,
     .doc = "Reads the optional project context; an absent project never implies authority."});
// Callers send the second argument as projectId.
constinit const ipc::CommandEntry kBotsSetDefaultProjectCommand = ipc::command<&bots_set_default_project>(
    {.name = "bots_set_default_project",
     .args = {"id", "project_id"},
     .run = RunMode::Blocking,
     .doc = "Sets project context independently of project grants and team membership."});

}  // namespace tarn::bots
