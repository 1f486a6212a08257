/*
 * Derives the id and title of a trigger run's thread and creates it in the bot's folder, adding
 * the prefix only after the bare job id has passed its check.
 */
#include "bots/triggers/automatic_thread.hpp"

#include <algorithm>

#include "core/text_rules.hpp"

namespace tarn::bots::bot_triggers {

std::string automatic_thread_id(std::string_view job_id) {
  return std::string(kAutomaticThreadPrefix) + std::string(job_id);
}

std::string automatic_thread_title(std::string_view trigger_name) {
  return std::string(tarn_core::text::first_chars(trigger_name, kAutomaticTitleChars));
}

bot_thread::Result<ThreadSummary> create_automatic_thread(const std::filesystem::path& bot_dir, std::string_view id,
                                                          std::string_view title) {
  // The length is tested first, and uppercase digits fail. An accepted id gives a thread id of 37
  // characters, 5 for the prefix and 32 digits.
  const bool hex = id.size() == 32 && std::ranges::all_of(id, [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (!hex) return std::unexpected(StoreError{StoreError::Kind::NoThread, {}});
  return bot_thread::create_thread(bot_dir, automatic_thread_id(id), title);
}

}  // namespace tarn::bots::bot_triggers
