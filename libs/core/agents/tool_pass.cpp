/*
 * Makes the words that stand for admitted tool calls, writes them into a command line and finds
 * them there again. `valid_word` decides what `find_pass` accepts.
 */
#include "core/agents/tool_pass.hpp"

#include <algorithm>
#include <string>

#include "core/agents/hook_targets.hpp"
#include "core/random_hex.hpp"

namespace tarn_core::agents::tool_pass {
namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool valid_word(std::string_view word) {
  if (word == "list" || word == "help") return true;
  return word.size() == kPassChars && std::ranges::all_of(word, hex_digit);
}

// Each random byte gives two digits, so 16 bytes make the 32 that `valid_word` requires.
std::string new_pass() { return random_hex(kPassChars / 2); }

std::string pass_command(std::string_view program, std::string_view word) {
  return hook_targets::shell_quote(program) + " " + std::string(kToolPassMode) + " " + std::string(word);
}

std::optional<std::string> find_pass(std::string_view command) {
  const std::string marker = " " + std::string(kToolPassMode) + " ";
  const std::size_t at = command.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = command.substr(at + marker.size());
  // A closing quote ends the word, so `--tool-pass list'` yields `list`. Letters past `f` stay in
  // it and make `valid_word` refuse it.
  const std::size_t end = rest.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz");
  const std::string_view word = rest.substr(0, end);
  if (!valid_word(word)) return std::nullopt;
  return std::string(word);
}

}  // namespace tarn_core::agents::tool_pass
