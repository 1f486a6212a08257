#pragma once
// The system prompt of a bot's chat turn: the rules every bot follows, its
// own instructions, then the catalogue guide and its memory blocks.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::bots::prompt {

/// The rules every bot follows, the same for all of them.
std::string_view base_prompt();

/// The base prompt, a blank line and the bot's instructions trimmed, without trailing white space.
std::string chat_system_prompt(std::string_view instructions);

/// `prompt` followed, each after a blank line and only when present, by the
/// catalogue guide, the bot's `MEMORY.md` excerpt and its list of topics.
std::string with_prompt_tail(std::string prompt, const std::optional<std::string>& catalogue_guide,
                             const std::filesystem::path& bot_dir);

}  // namespace tarn::bots::prompt
