#pragma once
// How a bot's background command is read: literal words run without a shell,
// so nothing in it can chain, redirect, expand or comment out anything.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots {

/// The refusal a bot gets for a command a shell would read as more than words.
inline constexpr std::string_view kShellSyntaxRefusal =
    "O comando tem algo que um shell leria como outro comando (; & | < > $ ` ( ) { } \\ !) ou uma quebra de "
    "linha. Use só o programa e os argumentos.";

/// The command's words, split on white space; refused when it holds a shell
/// character, a quote, "#", a glob character, "~" or a control character.
std::expected<std::vector<std::string>, std::string> command_words(std::string_view command);

/// The words joined by single spaces: the text a pattern is matched against.
std::string joined_words(const std::vector<std::string>& words);

/// The end of a command's output: its last 30 lines, then at most its last 4,000 characters.
std::string output_tail(std::string_view output);

}  // namespace tarn::bots
