#pragma once
// The conversation a trigger run opens in its bot: the thread "auto-<job id>".

#include <filesystem>
#include <string>
#include <string_view>

#include "bots/store/bot_thread.hpp"

namespace tarn::bots::bot_triggers {

inline constexpr std::string_view kAutomaticThreadPrefix = "auto-";
inline constexpr std::size_t kAutomaticTitleChars = 54;

/// "auto-" and the job id.
std::string automatic_thread_id(std::string_view job_id);

/// The first 54 characters of the trigger's name.
std::string automatic_thread_title(std::string_view trigger_name);

/// Creates the thread "auto-<id>" titled `title`; an id that is not 32
/// lowercase hexadecimal digits, or a thread that exists, is refused.
bot_thread::Result<ThreadSummary> create_automatic_thread(const std::filesystem::path& bot_dir,
                                                          std::string_view id, std::string_view title);

}  // namespace tarn::bots::bot_triggers
