/*
 * Answers three read commands about stored conversations: a whole bot thread, one page of a thread
 * or channel, and a snapshot of recorded runs. Each resolves its arguments to a folder first, so
 * an unknown bot, thread or channel is refused before a store is read. The two message reads then
 * hold the conversation lock from before the read until they return, and drop the access cards
 * that belong to a reply still being written. The activity read takes no such lock.
 */
#include "bots/commands/bot_conversation_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "bots/chat/bot_chat.hpp"
#include "bots/chat/channel_chat.hpp"
#include "bots/commands/bot_command_error.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/store/bot_activity.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_thread.hpp"
#include "bots/store/bots_root.hpp"
#include "bots/store/channel.hpp"
#include "bots/store/conversation_paging.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using Root = ipc::State<BotsRoot>;
using error::IpcError;
using error::IpcErrorKind;

// Longest reply id accepted in an activity query, in bytes: 128 passes and 129 is refused.
constexpr std::size_t kReplyIdBytes = 128;

// For queries that are malformed in themselves. Failures from the stores go through to_ipc_error
// instead, so a caller can tell a bad request from a missing bot or thread.
IpcError refused(std::string text) { return IpcError{IpcErrorKind::ChangeRefused, std::move(text)}; }

// Checks the bot before the thread, so a wrong bot id is reported as such even when the thread id
// is wrong too.
std::expected<fs::path, BotError> thread_folder(const Root& root, const std::string& bot, const std::string& thread) {
  auto dir = bot_result(existing_bot_dir(root->path, bot));
  if (!dir) return std::unexpected(std::move(dir.error()));
  return bot_result(bot_thread::existing_thread_dir(*dir, thread));
}

// A read under the turn machine's conversation lock, so it never sees a turn half written.
// An access card written during the turn being answered waits for that turn's reply.
struct HeldConversation {
  // Owns nothing when default-constructed, which is how a missing chat service is represented: the
  // read then goes ahead unlocked and hides no card.
  std::unique_lock<std::mutex> lock;
  std::optional<std::string> running_reply;

  // The early return matters: without it an empty running_reply would match each message whose
  // after_reply_of is empty as well, and messages tied to no reply would be erased.
  void hide_cards(std::vector<ChatMessage>& messages) const {
    if (!running_reply) return;
    std::erase_if(messages, [&](const ChatMessage& m) { return after_reply_of(m) == running_reply; });
  }
};

HeldConversation hold_conversation(AppHandle& app, const std::string& bot, const std::string& thread) {
  auto chat = app.state.try_get<BotChat>();
  if (!chat) return {};
  // The lock is taken before the running reply is asked for, and moves out with the result. The
  // reply id and the messages read later thus describe the same moment, provided the caller keeps
  // the returned object alive during its read.
  HeldConversation held{std::unique_lock(chat->conversation_lock()), std::nullopt};
  held.running_reply = chat->running_reply(bot, thread);
  return held;
}

// The folder a key names: a bot's thread, or a channel through channel chat
// (no channel resolves without it).
std::expected<fs::path, IpcError> conversation_folder(AppHandle& app, const Root& root,
                                                      const bot_bridge::ConversationKey& key) {
  if (key.is_channel) {
    auto channels = app.state.try_get<ChannelChatService>();
    if (!channels) return std::unexpected(to_ipc_error(BotError{std::string(channel::kNoChannelWithThatId)}));
    auto folder = channels->channel_folder(key.id);
    if (!folder) return std::unexpected(to_ipc_error(BotError{std::move(folder.error())}));
    return std::move(*folder);
  }
  auto folder = thread_folder(root, key.bot_id, key.id);
  if (!folder) return std::unexpected(to_ipc_error(std::move(folder.error())));
  return std::move(*folder);
}

// A channel's page is read under channel chat's conversation lock, a thread's under the turn machine's.
HeldConversation hold_key(AppHandle& app, const bot_bridge::ConversationKey& key) {
  if (!key.is_channel) return hold_conversation(app, key.bot_id, key.id);
  auto channels = app.state.try_get<ChannelChatService>();
  if (!channels) return {};
  // No running reply is recorded for a channel, so hide_cards leaves channel pages as they were
  // read.
  return HeldConversation{std::unique_lock(channels->conversation_lock()), std::nullopt};
}

// Reads the full history in one go. The folder is resolved before the lock is taken, which keeps
// refusals from waiting on a turn.
std::expected<std::vector<ChatMessage>, BotError> bots_conversation(AppHandle app, Root root, std::string id,
                                                                    std::string thread) {
  auto folder = thread_folder(root, id, thread);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const HeldConversation held = hold_conversation(app, id, thread);
  auto messages = bot_result(bot_conversation::read_shown_messages(*folder));
  if (messages) held.hide_cards(*messages);
  return messages;
}

// Checks in a fixed order: cursor count, key syntax, folder, then the cursor's position in the
// store. The first failure decides the message the caller gets.
std::expected<ConversationPage, IpcError> bots_conversation_page(AppHandle app, Root root, std::string conversation,
                                                                 std::optional<std::string> before,
                                                                 std::optional<std::string> around,
                                                                 std::optional<std::string> after,
                                                                 std::uint32_t limit) {
  // Counts the cursors that are present: before and after together make 2 and are refused, while
  // none at all is allowed and means the newest page.
  if (int(before.has_value()) + int(around.has_value()) + int(after.has_value()) > 1) {
    return std::unexpected(refused("Only one conversation cursor can be used"));
  }
  const auto key = bot_bridge::parse_conversation_key(conversation);
  if (!key) return std::unexpected(refused("Unknown conversation"));
  auto folder = conversation_folder(app, root, *key);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const HeldConversation held = hold_key(app, *key);
  // Without a cursor this falls to page_before with an empty position, which yields the end of the
  // history: ten messages and a limit of 4 give the last four.
  auto page = around  ? bot_conversation::page_around(*folder, *around, limit)
              : after ? bot_conversation::page_after(*folder, *after, limit)
                      : bot_conversation::page_before(*folder, before, limit);
  if (!page) return std::unexpected(to_ipc_error(BotError{page.error().message()}));
  // Cards are removed after the window was cut, so a page can hold fewer messages than the limit.
  // Its cursors stay as the store computed them and may name a card that was just hidden.
  held.hide_cards(page->messages);
  held.hide_cards(page->pending_requests);
  return std::move(*page);
}

// With `after` set, the store answers the runs changed since that revision; the asked reply ids
// are looked up in addition to those.
std::expected<ActivitySnapshot, IpcError> bots_activity(AppHandle app, Root root, std::string conversation,
                                                        std::optional<std::uint32_t> after,
                                                        std::vector<std::string> reply_ids) {
  // The count is tested first, so an oversized list is refused without walking its ids. Both
  // bounds come before the key is parsed, hence a query that is wrong in both ways reports the
  // query.
  if (reply_ids.size() > bot_activity::kRepliesPerRead ||
      std::ranges::any_of(reply_ids, [](const std::string& id) { return id.size() > kReplyIdBytes; })) {
    return std::unexpected(refused("Invalid bot activity query"));
  }
  const auto key = bot_bridge::parse_conversation_key(conversation);
  if (!key) return std::unexpected(refused("Unknown conversation"));
  auto folder = conversation_folder(app, root, *key);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto snapshot = bot_activity::read_activity(*folder, after, reply_ids);
  if (!snapshot) return std::unexpected(to_ipc_error(BotError{snapshot.error().message()}));
  return std::move(*snapshot);
}

using ipc::RunMode;

}  // namespace

// Every shown message of a bot thread, oldest first.
constinit const ipc::CommandEntry kBotsConversationCommand = ipc::command<&bots_conversation>(
    {.name = "bots_conversation",
     .args = {"id", "thread"},
     .run = RunMode::Blocking});
// The argument names match the parameters of the function in order, starting after app and root,
// which the caller does not send. Reordering one side alone would bind values to the wrong cursor.
constinit const ipc::CommandEntry kBotsConversationPageCommand = ipc::command<&bots_conversation_page>(
    {.name = "bots_conversation_page",
     .args = {"conversation", "before", "around", "after", "limit"},
     .run = RunMode::Blocking,
     .doc = "Returns at most one window of history, plus outstanding decisions."});
// In JSON the last argument is spelled "replyIds".
constinit const ipc::CommandEntry kBotsActivityCommand = ipc::command<&bots_activity>(
    {.name = "bots_activity",
     .args = {"conversation", "after", "reply_ids"},
     .run = RunMode::Blocking,
     .doc = "The runs changed since a revision, and the newest run of each asked reply."});

}  // namespace tarn::bots
