#pragma once
// The command patterns a person grants a bot ("git log *"): the rules every
// stored pattern keeps, the bot's list in bot.json, and how a command the bot
// asks to start is checked and matched. A pattern starts with a fixed program;
// "*" stands for any text. Programs that run whatever they are given (shells,
// sudo, env, runners such as timeout or nice …, and interpreters whose
// program text is left free) are refused, since such a pattern would allow
// every command.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots {

inline constexpr std::string_view kPatternRefusal = "that command pattern is not allowed: ";
inline constexpr std::size_t kMaxPatternChars = 200;

/// Whether `program` runs whatever command it is given (a shell, sudo, env, timeout …).
bool is_launcher(std::string_view program);

/// The trimmed pattern, or "that command pattern is not allowed: " and why not.
std::expected<std::string, std::string> validate_pattern(std::string_view text);

/// Every pattern trimmed and checked in order: the first refusal, or
/// "no pattern was given" for an empty list, after the common prefix.
std::expected<std::vector<std::string>, std::string> check_command_patterns(std::span<const std::string> patterns);

/// The bot's patterns in stored order; the bot store's refusal on failure.
std::expected<std::vector<std::string>, std::string> allowed_patterns(const std::filesystem::path& root,
                                                                      std::string_view id);

/// Checks the patterns, appends the new ones and answers the whole list. Past
/// 50 patterns the first 50 are stored and the refusal names those left out.
std::expected<std::vector<std::string>, std::string> allow_patterns(const std::filesystem::path& root,
                                                                    std::string_view id,
                                                                    std::span<const std::string> patterns);

/// Removes the pattern equal to `pattern` byte for byte; the list after it.
std::expected<std::vector<std::string>, std::string> disallow_pattern(const std::filesystem::path& root,
                                                                      std::string_view id, std::string_view pattern);

/// The refusal for the bot when the command holds shell syntax or a control character.
std::optional<std::string> check_command_syntax(std::string_view command);

/// Whether the command matches the pattern ("*" is any text, spaces included).
bool command_matches(std::string_view pattern, std::string_view command);

/// The first pattern, in list order, that the command matches and that the
/// rules above still accept.
std::optional<std::string> find_allowed_pattern(std::span<const std::string> patterns, std::string_view command);

}  // namespace tarn::bots
