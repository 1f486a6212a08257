#pragma once
// A reviewed recording written as a bot skill: the checks of its name,
// description and steps, its "SKILL.md", and the staging folder the bot store
// installs it from.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/bot_skill_store.hpp"
#include "error/ipc_error.hpp"

namespace tarn::browser {

/// "---", the name, the trimmed description as a JSON string, "---", then the body unchanged.
std::string skill_file_text(std::string_view name, std::string_view description, std::string_view body);

/// The first of the name, description and body checks that fails, or none.
std::optional<std::string> check_skill_draft(std::string_view name, std::string_view description,
                                             std::string_view body);

/// The staging folder's name: the bot's id, "-" and the time since the epoch in nanoseconds.
std::string staging_folder_name(std::string_view bot, std::chrono::system_clock::time_point now);

/// Checks the draft, stages its SKILL.md in the bot's ".skill-drafts" folder
/// and has `store` install it; the bot's skills. With no store there is no
/// bot. The staging folder is gone afterwards, whatever happened.
std::expected<std::vector<BotSkill>, error::IpcError> install_recorded_skill(const BotSkillStore* store,
                                                                            std::string_view bot,
                                                                            std::string_view name,
                                                                            std::string_view description,
                                                                            std::string_view body);

}  // namespace tarn::browser
