#pragma once
// What the files of the turn machine share beyond its public face.

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#include "bots/chat/bot_chat.hpp"
#include "bots/store/store_error.hpp"
#include "core/unix_secs.hpp"

namespace tarn::bots {

/// "{bot}:{thread}": the key of the busy set and the running-turn map.
std::string chat_thread_key(std::string_view bot, std::string_view thread);

/// A new message id: a random UUID (version 4) as text.
std::string new_message_id();

/// `result` with its conversation-store failure turned into its sentence.
template <typename T>
std::expected<T, std::string> chat_error_text(std::expected<T, StoreError> result) {
  if (!result) return std::unexpected(result.error().message());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

/// The stored reply of an engine's outcome: the bot's text, or an error that is
/// kept for the person; a stopped reply is the bot's.
inline ChatMessage reply_message(std::string id, const TurnOutcome& outcome) {
  return ChatMessage{.id = std::move(id),
                     .author = outcome.ok || outcome.stopped ? Author::Bot : Author::Error,
                     .text = outcome.text,
                     .at = tarn_core::unix_secs::now_secs(),
                     .stopped = outcome.stopped};
}

struct BotChat::Target {
  std::string bot;
  std::string thread;
  std::string key;
  std::string conversation;
  std::filesystem::path bot_dir;
  std::filesystem::path folder;
};

// Held by the caller that owns a thread's run: a run that ends by an error
// never leaves its thread busy.
class BotChat::TurnGuard {
 public:
  TurnGuard(BotChat& chat, std::string key) : chat_(chat), key_(std::move(key)) {}
  TurnGuard(const TurnGuard&) = delete;
  TurnGuard& operator=(const TurnGuard&) = delete;
  ~TurnGuard() {
    if (!done.load()) chat_.end_run(key_);
  }
  std::atomic<bool> done{false};

 private:
  BotChat& chat_;
  std::string key_;
};

}  // namespace tarn::bots
