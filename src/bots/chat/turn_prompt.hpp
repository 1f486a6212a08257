#pragma once
// What the turn machine asks of the prompt side: the privacy marks of a
// thread around each turn, and the text a turn hands its engine. The machine
// holds its conversation lock around the mark calls, never around `turn_text`.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/bot_settings.hpp"
#include "bots/model/chat_message.hpp"

namespace tarn::bots {

/// What one turn's text is built from.
struct TurnTextInput {
  const std::filesystem::path& bot_dir;
  const BotSettings& settings;
  /// The stored messages before the question, private ones already left out when the turn is not private.
  const std::vector<ChatMessage>& history;
  /// The question's text, or the note that an image was attached when it has none.
  std::string_view question;
};

/// The privacy decided when a turn starts.
struct TurnPrivacy {
  bool is_private = false;
  /// The ids whose messages a turn that is not private must not see.
  std::vector<std::string> marked;
};

class TurnPrompt {
 public:
  virtual ~TurnPrompt() = default;
  /// Records the plan of a submitted message; `engine_private` is the engine's answer for the bot.
  virtual std::expected<void, std::string> plan_submission(const std::filesystem::path& thread_dir,
                                                           std::string_view turn, bool engine_private) = 0;
  /// Decides and records whether the turn starting for `turn` is private.
  virtual std::expected<TurnPrivacy, std::string> start_turn(const std::filesystem::path& thread_dir,
                                                             std::string_view turn, std::string_view reply,
                                                             bool engine_private) = 0;
  /// Drops the plan of a turn that ended.
  virtual std::expected<void, std::string> end_turn(const std::filesystem::path& thread_dir, std::string_view turn) = 0;
  /// Drops the plan and mark of a queued message cancelled before its question was stored.
  virtual std::expected<void, std::string> forget_cancelled(const std::filesystem::path& thread_dir,
                                                            std::string_view turn) = 0;
  /// The text the engine answers for one turn.
  virtual std::expected<std::string, std::string> turn_text(const TurnTextInput& input) = 0;
};

}  // namespace tarn::bots
