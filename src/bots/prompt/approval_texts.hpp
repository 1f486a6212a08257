#pragma once
// What a bot is told when the person approves one of its requests, sent into
// the same thread so that it takes up the task again.

#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots::prompt {

/// The granted command patterns, joined by ", ".
std::string commands_granted_text(const std::vector<std::string>& patterns);

/// Access to the project `project_name`: newly granted, or one the bot already had.
std::string project_access_text(std::string_view project_name, bool already_granted);

}  // namespace tarn::bots::prompt
