/*
 * Connects the steps of a turn to the confidential marks kept for its thread, and builds the text
 * the engine is asked with. The four methods that touch the marks each pass one change to
 * change_marks, which applies it through update_confidential_marks; turn_text reads no marks and
 * uses the history as its caller gives it.
 */
#include "bots/chat/assembled_turn_prompt.hpp"

#include "bots/prompt/confidential_marks.hpp"
#include "bots/prompt/turn_prompt.hpp"

namespace tarn::bots {

namespace {

// Turns the update's error into its message text, the error form these methods return.
std::expected<void, std::string> change_marks(const std::filesystem::path& thread_dir,
                                              const std::function<void(Ledger&)>& change) {
  if (auto changed = update_confidential_marks(thread_dir, change); !changed) {
    return std::unexpected(changed.error().message());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> AssembledTurnPrompt::plan_submission(const std::filesystem::path& thread_dir,
                                                                      std::string_view turn, bool engine_private) {
  // The bots:: qualifier is needed: inside this method the plain name finds the member itself, not
  // the free function that edits the ledger.
  return change_marks(thread_dir, [&](Ledger& ledger) { bots::plan_submission(ledger, turn, engine_private); });
}

std::expected<TurnPrivacy, std::string> AssembledTurnPrompt::start_turn(const std::filesystem::path& thread_dir,
                                                                        std::string_view turn, std::string_view,
                                                                        bool engine_private) {
  TurnPrivacy privacy;
  auto decided = change_marks(thread_dir, [&](Ledger& ledger) {
    // The decision runs before the marks are read, so the result includes whatever it changed in
    // them. Both fields are filled inside the callback and reach the caller only if the update
    // succeeded.
    privacy.is_private = decide_turn_privacy(ledger, turn, engine_private);
    privacy.marked = ledger.marked;
  });
  if (!decided) return std::unexpected(std::move(decided.error()));
  return privacy;
}

std::expected<void, std::string> AssembledTurnPrompt::end_turn(const std::filesystem::path& thread_dir,
                                                               std::string_view turn) {
  return change_marks(thread_dir, [&](Ledger& ledger) { end_turn_plan(ledger, turn); });
}

std::expected<void, std::string> AssembledTurnPrompt::forget_cancelled(const std::filesystem::path& thread_dir,
                                                                       std::string_view turn) {
  return change_marks(thread_dir, [&](Ledger& ledger) { cancel_queued_marks(ledger, turn); });
}

std::expected<std::string, std::string> AssembledTurnPrompt::turn_text(const TurnTextInput& input) {
  // The question arrives with its image note already in place.
  return prompt::turn_text(prompt::TurnPromptInput{.now = prompt::local_now(),
                                                   .bot_name = input.settings.name,
                                                   .team = input.settings.team,
                                                   .channel_members = {},
                                                   .bot_dir = input.bot_dir,
                                                   .history = input.history,
                                                   .message_text = std::string(input.question),
                                                   .message_has_image = false});
}

}  // namespace tarn::bots
