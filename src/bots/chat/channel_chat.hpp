#pragma once
// One channel turn: the person's message is stored, the members who answer
// are chosen (mentions, the only member, the router, or a question to an
// engine), each answers in turn through its own engine and may hand off to
// others by mentioning them. One turn per channel at a time; turns of
// different channels run side by side. The UI follows through the events.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bots/engines/bot_engine.hpp"
#include "bots/model/bot_records.hpp"
#include "bots/model/channel_routing.hpp"
#include "bots/model/chat_message.hpp"
#include "bots/store/channel.hpp"

namespace tarn::bots {

/// A retry of a message that is not a member's failed answer.
inline constexpr std::string_view kNothingToRetry = "that answer did not fail, so there is nothing to retry";

class ChannelTurnRelease;

/// Where a channel turn's events go; every call carries the channel's conversation key.
class ChannelEvents {
 public:
  virtual ~ChannelEvents() = default;
  /// A piece of `author`'s reply as it streams.
  virtual void reply_delta(const std::string& author, const std::string& text) = 0;
  /// "routing", "answering" (with the author and who waits after it) or "idle".
  virtual void status(const std::string& phase, const std::optional<std::string>& author,
                      const std::vector<std::string>& waiting) = 0;
  /// A message was stored.
  virtual void message_added(const ChatMessage& message) = 0;
};

/// The running part of one channel turn, shared with a stop request.
struct ChannelRun {
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::optional<std::string> answering;  // under `mutex`
};

class ChannelChatService {
 public:
  using ActivityNotifier = std::function<void(const std::string& conversation)>;

  ChannelChatService(std::filesystem::path bots_root, std::filesystem::path channels_root,
                     std::shared_ptr<BotEngine> engine);

  /// Set once at start-up, before any turn.
  void set_router(std::shared_ptr<ChannelRouter> router);
  void set_activity_notifier(ActivityNotifier notifier);

  const std::filesystem::path& bots_root() const { return bots_root_; }
  const std::filesystem::path& channels_root() const { return channels_root_; }

  /// One whole channel turn; returns once the last member answered or the turn stopped.
  std::expected<void, std::string> run_channel(std::string_view channel_id, std::string_view text,
                                               ChannelEvents& events);
  /// Asks again for a member's failed answer `message_id`: the failure leaves
  /// the conversation and its member answers the person's message before it
  /// anew (who answers is decided again when that was what failed), as a turn
  /// of the channel; refused while the channel answers.
  std::expected<void, std::string> retry_failed(std::string_view channel_id, std::string_view message_id,
                                                ChannelEvents& events);
  /// Flags the running turn and stops the member writing now; false when none runs.
  bool stop_channel(std::string_view channel_id);
  bool is_busy(std::string_view channel_id);
  /// Deletes the channel under the busy-set lock, refused while it answers.
  std::expected<void, std::string> delete_channel(std::string_view channel_id);
  /// Runs `change` of bot `bot` (its deletion) under the busy-set lock, so no
  /// channel turn starts meanwhile; refused with the channel's answering text
  /// while a channel whose running turn counts the bot among its members answers.
  std::expected<void, std::string> while_member_idle(std::string_view bot,
                                                     const std::function<std::expected<void, std::string>()>& change);
  /// The whole conversation, oldest first, read under the conversation lock.
  std::expected<std::vector<ChatMessage>, std::string> channel_conversation(std::string_view channel_id);
  /// The channel's folder once resolved; readers of its conversation hold conversation_lock().
  std::expected<std::filesystem::path, std::string> channel_folder(std::string_view channel_id);
  std::mutex& conversation_lock() { return conversation_mutex_; }
  /// Appends `message` to the channel's conversation under the conversation
  /// lock and, once stored, shows it; the failure is the store's.
  std::expected<void, std::string> post_notice(const std::filesystem::path& folder, const ChatMessage& message,
                                               ChannelEvents& events);

 private:
  // A turn's channel and the members it read, busy until `release` goes.
  struct Turn {
    channel::ChannelDir channel;
    std::vector<BotDetail> members;
    std::unique_ptr<ChannelTurnRelease> release;
  };
  std::expected<Turn, std::string> begin_turn(const std::string& id);
  // Who answers `question`, announced as routing; a failed engine's note is posted as its member's.
  std::expected<std::vector<std::string>, std::string> route(const channel::ChannelDir& channel,
                                                             const ChatMessage& question,
                                                             const std::vector<ChatMessage>& history,
                                                             const std::vector<BotDetail>& members,
                                                             ChannelEvents& events);
  // The chosen members answer in turn, handing off; the turn then goes idle.
  std::expected<void, std::string> answer(const std::string& id, const std::filesystem::path& folder,
                                          const std::vector<BotDetail>& members, std::vector<ChatMessage> history,
                                          const std::vector<std::string>& chosen, ChannelEvents& events);

  std::filesystem::path bots_root_;
  std::filesystem::path channels_root_;
  std::shared_ptr<BotEngine> engine_;
  std::shared_ptr<ChannelRouter> router_;
  ActivityNotifier activity_notifier_;
  std::mutex conversation_mutex_;
  std::mutex busy_mutex_;
  // Each answering channel with the members its turn read when it started.
  std::map<std::string, std::vector<std::string>, std::less<>> busy_;
  std::mutex running_mutex_;
  std::map<std::string, std::shared_ptr<ChannelRun>, std::less<>> running_;
};

}  // namespace tarn::bots
