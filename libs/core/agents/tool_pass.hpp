#pragma once
// A tool call of a bot's engine that Tarn's gate admitted, carried to where it
// runs. The engine's shell commands run where the hub cannot be reached, so
// the gate's answer swaps an admitted `--cli` command for
// `<program> --tool-pass <word>`: the engine's shell prefix runs that outside
// the commands' view, and the hub runs only the call it recorded under the
// word, once. "list" and "help" stand for `--cli list` and `--cli help`,
// which ask the hub nothing.

#include <optional>
#include <string>
#include <string_view>

namespace tarn_core::agents::tool_pass {

inline constexpr std::string_view kToolPassMode = "--tool-pass";
/// Hexadecimal digits of a pass the hub records.
inline constexpr std::size_t kPassChars = 32;

/// True for "list", "help" or a pass's 32 lowercase hexadecimal digits.
bool valid_word(std::string_view word);

/// A new pass: 32 random lowercase hexadecimal digits; empty without randomness.
std::string new_pass();

/// `'<program>' --tool-pass <word>`.
std::string pass_command(std::string_view program, std::string_view word);

/// The word of the first ` --tool-pass <word>` in a command line, as it
/// stands inside whatever wrapping the engine gave it; none when there is no
/// valid one.
std::optional<std::string> find_pass(std::string_view command);

}  // namespace tarn_core::agents::tool_pass
