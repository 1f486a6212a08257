#pragma once
// The turn machine's prompt side as bots have it: the thread's confidential
// marks around each turn, and a turn text of persona, recalled memory and
// the conversation.

#include "bots/chat/turn_prompt.hpp"

namespace tarn::bots {

class AssembledTurnPrompt final : public TurnPrompt {
 public:
  std::expected<void, std::string> plan_submission(const std::filesystem::path& thread_dir, std::string_view turn,
                                                   bool engine_private) override;
  std::expected<TurnPrivacy, std::string> start_turn(const std::filesystem::path& thread_dir, std::string_view turn,
                                                     std::string_view reply, bool engine_private) override;
  std::expected<void, std::string> end_turn(const std::filesystem::path& thread_dir, std::string_view turn) override;
  std::expected<void, std::string> forget_cancelled(const std::filesystem::path& thread_dir,
                                                    std::string_view turn) override;
  std::expected<std::string, std::string> turn_text(const TurnTextInput& input) override;
};

}  // namespace tarn::bots
