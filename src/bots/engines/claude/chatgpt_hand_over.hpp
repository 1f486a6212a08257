#pragma once
// How the engine service hands a "chatgpt" bot's turn on: the side that
// holds the ChatGPT sign-in, the bot's tools and its MCP servers registers
// this at start-up, and the engine calls it after registering the turn, so
// that Stop reaches the turn through the same running-turns table.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bots/engines/bot_engine.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/model/bot_settings.hpp"

namespace tarn::bots::claude {

/// The text of a ChatGPT turn or question when no host is attached.
inline constexpr std::string_view kChatGptUnavailable = "ChatGPT is not available in this Tarn session.";

/// One registered ChatGPT turn, as the engine opened it.
struct ChatGptTurn {
  std::string session;  // the session key text
  bot_bridge::BotSessionRef ref;
  std::filesystem::path bot_dir;
  BotSettings settings;  // bot.json as read at the turn's start
  std::string prompt;    // the turn text
  std::optional<TurnImage> image;
  std::shared_ptr<std::atomic<bool>> stop;  // the flag of the running-turns table
};

class ChatGptTurnHost {
 public:
  virtual ~ChatGptTurnHost() = default;
  /// Runs the turn on the caller's thread; a failure is an outcome with `ok` false.
  virtual TurnOutcome run_turn(const ChatGptTurn& turn, DeltaSink& sink) = 0;
  /// A one-shot answer without tools for the bot in `bot_dir`.
  virtual std::expected<std::string, std::string> run_prompt(const std::filesystem::path& bot_dir,
                                                             const BotSettings& settings,
                                                             std::string_view system_prompt,
                                                             std::string_view message) = 0;
};

}  // namespace tarn::bots::claude
