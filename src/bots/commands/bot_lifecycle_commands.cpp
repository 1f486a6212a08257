/*
 * Binds IPC commands to the services that hold a bot's data. The simple handlers pass the bots
 * root and the arguments to one store function and hand its error on through bot_result. Deletion
 * spans several services: the channel service guards it, the chat deletes, then the bot's commands
 * are stopped and its Team members removed, in that order. The handlers keep no state of their
 * own; what they share arrives as ipc::State. The constants at the end tie each handler to its
 * name, argument names and run mode.
 */
#include "bots/commands/bot_lifecycle_commands.hpp"

#include <algorithm>
#include <limits>

#include "bots/chat/bot_chat.hpp"
#include "bots/chat/channel_chat.hpp"
#include "bots/commands/bot_command_error.hpp"
#include "bots/processes/bot_processes.hpp"
#include "bots/store/bot_delete_impact.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/execution_policy.hpp"
#include "bots/store/bots_root.hpp"
#include "core/log.hpp"
#include "ipc/command.hpp"
#include "orchestration/service.hpp"
#include "team/team_error.hpp"
#include "team/team_events.hpp"

namespace tarn::bots {
namespace {

using Root = ipc::State<BotsRoot>;
using Orchestration = ipc::State<orchestration::OrchestrationService>;
using Chat = ipc::State<BotChat>;
using Processes = ipc::State<BotProcesses>;
using Channels = ipc::State<ChannelChatService>;

constexpr std::string_view kDeleteLogTarget = "tarn_ide_lib::bots::bots_commands";

std::expected<std::vector<BotSummary>, BotError> bots_list(Root root) { return bot_result(list_bots(root->path)); }

std::expected<BotDetail, BotError> bots_get(Root root, std::string id) {
  return bot_result(read_bot_instructions(root->path, id));
}

// A bot made here starts in Worktree only.
std::expected<BotSummary, BotError> bots_create(Root root, NewBot bot) {
  // The execution policy is derived from the bots root and passed beside the form's data. A taken
  // id gets a number: a second "Ana" becomes ana-2.
  return bot_result(create_bot_folder(root->path, bot, new_bot_execution_policy(root->path)));
}

// The id and folder stay when the name changes: ana-2 renamed to Bea is still ana-2. The profile
// is replaced as a whole, so leaving out the title clears it.
std::expected<BotDetail, BotError> bots_update_profile(Root root, std::string id, BotProfile profile) {
  return bot_result(update_bot_profile(root->path, id, profile));
}

// The text is stored trimmed, and the returned detail holds the stored form.
std::expected<BotDetail, BotError> bots_update_instructions(Root root, std::string id, std::string instructions) {
  return bot_result(write_instructions(root->path, id, instructions));
}

// An id that no member carries gives an empty impact, not an error.
std::expected<DeleteImpact, error::IpcError> bots_delete_impact(Orchestration orchestration, std::string id) {
  auto snapshot = orchestration->team().snapshot();
  if (!snapshot) return std::unexpected(team::to_ipc_error(std::move(snapshot.error())));
  auto taken = orchestration->team().bot_members(id);
  if (!taken) return std::unexpected(team::to_ipc_error(std::move(taken.error())));
  std::vector<TeamMemberRef> refs;
  refs.reserve(snapshot->size());
  // Members of every Team go in, with their parent ids, because a bot's helpers are tied to it
  // through parent_id.
  for (const auto& member : *snapshot) refs.push_back({member.id, member.role, member.bot_id, member.parent_id});
  // Counted over the bot's own members only, so other bots' workers stay out of the number.
  const auto running = static_cast<std::size_t>(
      std::ranges::count_if(*taken, [&](const team::TeamMember& m) { return orchestration->worker_runs(m); }));
  return delete_impact(id, refs, running);
}

// Takes the bot's members out of every Team and closes their workers; a Team
// failure is logged and the deletion stands. Answers whether any member went.
bool remove_bot_from_teams(orchestration::OrchestrationService& orchestration, const std::string& id) {
  // The removal hands back the members it took, which is where the sessions to close come from.
  auto removed = orchestration.team().remove_bot_members(id);
  if (!removed) {
    tarn_core::log::error(kDeleteLogTarget, "could not remove bot {} from the team: {}", id,
                          team::team_error_message(removed.error()));
    return false;
  }
  // Only sessions a worker start gave the member: a terminal the person opened is theirs.
  for (const auto& member : *removed) {
    // Both must be set: a member with a session_id but no dispatch_state keeps its terminal.
    if (member.session_id && member.dispatch_state) {
      orchestration.host().close_worker_terminal_quietly(*member.session_id);
    }
  }
  return !removed->empty();
}

// The folder goes first because that step can refuse. Stopping commands or removing members
// earlier would strip a bot that then stays.
std::expected<void, BotError> bots_delete(AppHandle app, Chat chat, Channels channels, Processes processes,
                                          Orchestration orchestration, std::string id) {
  // Refused while the bot answers in a thread or in a channel it belongs to;
  // no channel turn starts until the folder is gone.
  if (auto deleted = channels->while_member_idle(id, [&] { return chat->delete_bot(id); }); !deleted) {
    // The sentence must pass through unchanged, since to_ipc_error picks the error kind by its
    // text.
    return std::unexpected(BotError{deleted.error()});
  }
  processes->stop_bot_commands(id);
  // At most one event goes out per deletion, however many members were removed.
  if (remove_bot_from_teams(*orchestration, id)) team::emit_team_changed(app);
  return {};
}

using ipc::RunMode;

}  // namespace

// Every bot in the bots folder, by name.
constinit const ipc::CommandEntry kBotsListCommand = ipc::command<&bots_list>(
    {.name = "bots_list", .run = RunMode::Blocking});
constinit const ipc::CommandEntry kBotsGetCommand = ipc::command<&bots_get>(
    {.name = "bots_get",
     .args = {"id"},
     .run = RunMode::Blocking,
     .doc = "One bot's settings, instructions and folder, for the details tab."});
constinit const ipc::CommandEntry kBotsCreateCommand = ipc::command<&bots_create>(
    {.name = "bots_create",
     .args = {"bot"},
     .run = RunMode::Blocking,
     .doc = "Makes a bot from the form. Its folder and files are written before the answer comes back."});
constinit const ipc::CommandEntry kBotsUpdateProfileCommand = ipc::command<&bots_update_profile>(
    {.name = "bots_update_profile",
     .args = {"id", "profile"},
     .run = RunMode::Blocking,
     .doc = "Changes the bot's display name and short description."});
constinit const ipc::CommandEntry kBotsUpdateInstructionsCommand = ipc::command<&bots_update_instructions>(
    {.name = "bots_update_instructions",
     .args = {"id", "instructions"},
     .run = RunMode::Blocking,
     .doc = "Replaces what a bot is told to do. Its next answer already uses the new instructions."});
constinit const ipc::CommandEntry kBotsDeleteImpactCommand = ipc::command<&bots_delete_impact>(
    {.name = "bots_delete_impact",
     .args = {"id"},
     .run = RunMode::Blocking,
     .doc = "What deleting a bot takes with it, for the confirmation. Changes nothing."});
// The handler takes six parameters, but args names only id: the app supplies the others.
constinit const ipc::CommandEntry kBotsDeleteCommand = ipc::command<&bots_delete>(
    {.name = "bots_delete",
     .args = {"id"},
     .run = RunMode::Blocking,
     .doc = "Removes a bot with its conversation. Refused while the bot is answering."});

}  // namespace tarn::bots
