/*
 * Answers the sidebar's thread commands by resolving a bot id to its folder under the bots root
 * and handing that folder to the bot_thread store. A bot that does not resolve ends the call
 * before a thread is touched, and store failures pass through bot_result to become a BotError.
 * Deletion goes to the BotChat in the app state when there is one, and the preview command walks
 * the listed bots instead of taking an id. The constants at the end bind each function to its
 * command name and argument names.
 */
#include "bots/commands/bot_thread_commands.hpp"

#include "base/app_handle.hpp"
#include "bots/chat/bot_chat.hpp"
#include "bots/commands/bot_command_error.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_thread.hpp"
#include "bots/store/bots_root.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using Root = ipc::State<BotsRoot>;

std::expected<std::filesystem::path, BotError> bot_dir(const Root& root, const std::string& id) {
  return bot_result(existing_bot_dir(root->path, id));
}

// Listing can write to disk, because a bot without threads gets one here; code that must leave the
// folders alone cannot use it.
std::expected<std::vector<ThreadSummary>, BotError> bots_threads(Root root, std::string id) {
  auto dir = bot_dir(root, id);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return bot_result(bot_thread::list_threads(*dir));
}

std::expected<ThreadSummary, BotError> bots_thread_create(Root root, std::string id) {
  auto dir = bot_dir(root, id);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return bot_result(bot_thread::create_thread(*dir, bot_thread::new_thread_id(), ""));
}

// The bot is resolved before the title is looked at, so an unknown bot is the refusal given even
// when the title is too long as well.
std::expected<ThreadSummary, BotError> bots_thread_rename(Root root, std::string id, std::string thread,
                                                          std::string title) {
  auto dir = bot_dir(root, id);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return bot_result(bot_thread::rename_thread(*dir, thread, title));
}

// Through the turn machine when there is one, so a thread never goes while it answers.
std::expected<void, BotError> bots_thread_delete(AppHandle app, Root root, std::string id, std::string thread) {
  // BotChat takes the ids rather than a folder, so bot_dir is not needed on this path; the lines
  // below serve only an app state without a BotChat.
  if (auto chat = app.state.try_get<BotChat>()) return bot_result(chat->delete_thread(id, thread));
  auto dir = bot_dir(root, id);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return bot_result(bot_thread::delete_thread(*dir, thread));
}

// Reads the threads as they lie and creates none; a bot that does not resolve is left out.
std::expected<std::vector<BotMessagePreview>, BotError> bots_message_previews(Root root) {
  auto bots = bot_result(list_bots(root->path));
  if (!bots) return std::unexpected(std::move(bots.error()));
  std::vector<BotMessagePreview> previews;
  for (const BotSummary& bot : *bots) {
    auto dir = existing_bot_dir(root->path, bot.id);
    if (!dir) continue;
    // A bot with no message to show yields no preview, so the answer can be shorter than the list
    // of bots.
    if (auto preview = bot_thread::bot_message_preview(*dir, bot.id)) previews.push_back(std::move(*preview));
  }
  return previews;
}

using ipc::RunMode;

}  // namespace

// The names in `args` follow the order of the function's parameters; Root and AppHandle are
// supplied by the app and do not appear there.
constinit const ipc::CommandEntry kBotsThreadsCommand = ipc::command<&bots_threads>(
    {.name = "bots_threads",
     .args = {"id"},
     .run = RunMode::Blocking,
     .doc = "The threads of a bot, the most recently active first. A bot with none gets its first."});
// Starts a new untitled thread.
constinit const ipc::CommandEntry kBotsThreadCreateCommand = ipc::command<&bots_thread_create>(
    {.name = "bots_thread_create", .args = {"id"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kBotsThreadRenameCommand = ipc::command<&bots_thread_rename>(
    {.name = "bots_thread_rename",
     .args = {"id", "thread", "title"},
     .run = RunMode::Blocking,
     .doc = "Gives a thread a title; a blank one makes it untitled again."});
constinit const ipc::CommandEntry kBotsThreadDeleteCommand = ipc::command<&bots_thread_delete>(
    {.name = "bots_thread_delete",
     .args = {"id", "thread"},
     .run = RunMode::Blocking,
     .doc = "Removes a thread with its conversation, activity and images."});
constinit const ipc::CommandEntry kBotsMessagePreviewsCommand = ipc::command<&bots_message_previews>(
    {.name = "bots_message_previews",
     .run = RunMode::Blocking,
     .doc = "The latest message of each bot, as one line for the sidebar. Opens and creates no thread."});

}  // namespace tarn::bots
