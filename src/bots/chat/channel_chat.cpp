/*
 * Serves questions and changes that come from outside a channel's running turn, under two separate
 * locks. The busy set decides whether a channel or one of its members may be changed, and the
 * conversation lock covers reading the stored messages. Deletions keep the busy lock from the
 * check to the end of the work, and a failed channel lookup comes back as its error text.
 */
#include "bots/chat/channel_chat.hpp"

#include <algorithm>
#include <utility>

#include "bots/store/bot_conversation.hpp"
#include "bots/store/channel.hpp"

namespace tarn::bots {

ChannelChatService::ChannelChatService(std::filesystem::path bots_root, std::filesystem::path channels_root,
                                       std::shared_ptr<BotEngine> engine)
    : bots_root_(std::move(bots_root)), channels_root_(std::move(channels_root)), engine_(std::move(engine)) {}

void ChannelChatService::set_router(std::shared_ptr<ChannelRouter> router) { router_ = std::move(router); }

void ChannelChatService::set_activity_notifier(ActivityNotifier notifier) {
  activity_notifier_ = std::move(notifier);
}

// The answer is a snapshot that may be out of date once the lock is released, which is why
// deletions look at the busy set again themselves.
bool ChannelChatService::is_busy(std::string_view channel_id) {
  std::lock_guard held(busy_mutex_);
  return busy_.contains(channel_id);
}

std::expected<void, std::string> ChannelChatService::delete_channel(std::string_view channel_id) {
  // Held until the folder is gone, so no turn of this channel starts in between.
  std::lock_guard held(busy_mutex_);
  if (busy_.contains(channel_id)) return std::unexpected(std::string(channel::kChannelAnswering));
  return channel::delete_channel(channels_root_, channel_id);
}

std::expected<void, std::string> ChannelChatService::while_member_idle(
    std::string_view bot, const std::function<std::expected<void, std::string>()>& change) {
  std::lock_guard held(busy_mutex_);
  for (const auto& [channel, members] : busy_) {
    if (std::ranges::find(members, bot) != members.end()) {
      return std::unexpected(std::string(channel::kChannelAnswering));
    }
  }
  // Runs with busy_mutex_ held, and std::mutex is not recursive, so `change` must not call back
  // into is_busy, delete_channel or while_member_idle.
  return change();
}

std::expected<std::vector<ChatMessage>, std::string> ChannelChatService::channel_conversation(
    std::string_view channel_id) {
  auto folder = channel_folder(channel_id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::lock_guard held(conversation_mutex_);
  auto messages = bot_conversation::read_all_messages(*folder);
  if (!messages) return std::unexpected(messages.error().message());
  return std::move(*messages);
}

std::expected<std::filesystem::path, std::string> ChannelChatService::channel_folder(std::string_view channel_id) {
  auto channel = channel::existing_channel_dir(channels_root_, channel_id);
  if (!channel) return std::unexpected(std::move(channel.error()));
  return std::move(channel->folder);
}

}  // namespace tarn::bots
