#pragma once
// How the turn machine, channel chat, the turn prompt and memory capture run
// a bot's turns, stop them and ask one-shot questions, without knowing which
// program or service answers. A session is a bot session key.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::bots {

/// An image sent with a turn: a PNG as base64, prepared for one provider.
struct TurnImage {
  std::string base64_png;
  std::string provider;
};

/// What a turn asks: the prompt and, optionally, an image.
struct TurnRequest {
  std::string prompt;
  std::optional<TurnImage> image;
};

/// How a turn ended: `ok` false when `text` explains why there is no answer.
struct TurnOutcome {
  std::string text;
  bool ok = false;
  bool stopped = false;
  bool interrupted = false;  // the engine was cut off part-way, before it answered
};

/// Receives each piece of the reply's text as it arrives.
class DeltaSink {
 public:
  virtual ~DeltaSink() = default;
  /// One UTF-8 piece of the reply, in order.
  virtual void delta(std::string_view text) = 0;
};

class BotEngine {
 public:
  virtual ~BotEngine() = default;

  /// Runs a turn that is not private and has no image; the error is the display text.
  virtual std::expected<TurnOutcome, std::string> run_turn(std::string_view session, std::string_view prompt,
                                                           DeltaSink& sink) = 0;
  /// A one-shot answer without tools, run in a bot or channel folder.
  virtual std::expected<std::string, std::string> run_prompt(const std::filesystem::path& folder,
                                                             std::string_view system_prompt,
                                                             std::string_view message) = 0;
  /// Flags the running turn of `session`; false when there is none.
  virtual bool stop(std::string_view session) = 0;
  /// Whether the engine keeps a private turn out of the bot's records for `bot`.
  virtual bool supports_private(std::string_view bot) = 0;
  /// Runs a turn with the private flag and an optional image.
  virtual std::expected<TurnOutcome, std::string> run_turn_with_image(std::string_view session,
                                                                      std::string_view prompt, bool is_private,
                                                                      const std::optional<TurnImage>& image,
                                                                      DeltaSink& sink) = 0;
  /// Runs a turn with the private flag and no image.
  virtual std::expected<TurnOutcome, std::string> run_private_turn(std::string_view session, std::string_view prompt,
                                                                   bool is_private, DeltaSink& sink) = 0;
  /// For the end of the process: every running turn ends at once,
  /// interrupted, and none starts after; returns once none runs, or after `limit`.
  virtual void end_turns(std::chrono::milliseconds limit) { (void)limit; }
};

}  // namespace tarn::bots
