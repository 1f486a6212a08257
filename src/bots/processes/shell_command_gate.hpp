#pragma once
// Which commands a bot's engine may run in its own shell: a call of Tarn's
// tool program (`<program> --cli <tool> '<arguments>'`) or plain words that
// one of the bot's granted patterns matches. Anything a shell would read as
// more than that is refused, so nothing can ride along with an admitted call.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/hook_hub.hpp"

namespace tarn::bots {

/// The words of a tool-program call as the shell would pass them: plain
/// words, '…' and "…" parts (no "$", "`" or "!" inside) and escaped
/// characters; none when the command holds anything else a shell would act on.
std::optional<std::vector<std::string>> quoted_words(std::string_view command);

/// The call of `tool_program --cli` that `command` makes: the tool ("list"
/// and "help" too) and its arguments, {} when it gives none; none when it is
/// no such call, or why its arguments cannot be read (the model's text).
std::optional<std::expected<tarn_core::agents::ToolPass, std::string>> tool_program_call(
    std::string_view command, const std::optional<std::filesystem::path>& tool_program);

/// Admits `command` when it calls `tool_program --cli` or its words match one
/// of `patterns`; the refusal is the text the model reads.
std::expected<void, std::string> admit_shell_command(std::string_view command,
                                                     const std::optional<std::filesystem::path>& tool_program,
                                                     std::span<const std::string> patterns);

}  // namespace tarn::bots
