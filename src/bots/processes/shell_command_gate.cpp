/*
 * Decides whether a shell command may run, and reads the tool call it makes. quoted_words splits
 * the text into words, honouring quotes, or gives up; tool_program_call and admit_shell_command
 * put the same test to those words: the program's path, `--cli` and a tool name. A command that
 * fails the test is split again by the stricter command_words and matched against the patterns, so
 * quotes are of use only in tool calls.
 */
#include "bots/processes/shell_command_gate.hpp"

#include <fmt/format.h>

#include "bots/processes/command_words.hpp"
#include "bots/store/command_patterns.hpp"
#include "core/json.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots {
namespace text = tarn_core::text;
namespace {

// Outside quotes only these may stand in a word: no operator, expansion,
// glob, comment, escape or home folder.
bool plain_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_./=:,@+%^").find(c) != std::string_view::npos;
}

// What the model reads back: the command, cut where it would flood the reason.
std::string shown(std::string_view command) {
  constexpr std::size_t kShownChars = 200;
  std::size_t at = 0;
  // Counts code points, not bytes, so the cut does not fall inside a character: 250 letters show
  // as the first 200 and an ellipsis.
  for (std::size_t chars = 0; at < command.size() && chars < kShownChars; ++chars) text::next_code_point(command, at);
  return at < command.size() ? std::string(command.substr(0, at)) + "…" : std::string(command);
}

}  // namespace

std::optional<std::vector<std::string>> quoted_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: `a '' b` gives three words, the middle one
  // empty, which `word` alone could not show.
  bool in_word = false;
  std::size_t at = 0;
  while (at < command.size()) {
    const char c = command[at];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++at;
    } else if (c == '\'') {
      const std::size_t end = command.find('\'', at + 1);
      if (end == std::string_view::npos) return std::nullopt;
      // Appended to the word in progress, since quotes do not split words: `a'b c'd` is the one
      // word `ab cd`.
      word.append(command.substr(at + 1, end - at - 1));
      in_word = true;
      at = end + 1;
    } else if (c == '"') {
      ++at;
      for (;;) {
        if (at >= command.size()) return std::nullopt;
        const char inner = command[at];
        if (inner == '"') break;
        if (inner == '$' || inner == '`' || inner == '!') return std::nullopt;
        // Before any other character the backslash stays, so `"a\nb"` keeps both the backslash and
        // the n for the JSON parser. The pair is consumed whole, which lets an escaped $ through
        // while a bare one is refused above.
        if (inner == '\\' && at + 1 < command.size() &&
            std::string_view("$`\"\\\n").find(command[at + 1]) != std::string_view::npos) {
          // A backslash before a line feed continues the line, so neither character enters the
          // word.
          if (command[at + 1] != '\n') word += command[at + 1];
          at += 2;
          continue;
        }
        word += inner;
        ++at;
      }
      in_word = true;
      ++at;
    } else if (c == '\\' && at + 1 < command.size() && command[at + 1] >= ' ' && command[at + 1] != '\x7f') {
      // An escaped character is itself, as in the '\'' of a quoted quote.
      word += command[at + 1];
      at += 2;
    } else if (plain_byte(c)) {
      word += c;
      in_word = true;
      ++at;
    } else {
      return std::nullopt;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::optional<std::expected<tarn_core::agents::ToolPass, std::string>> tool_program_call(
    std::string_view command, const std::optional<std::filesystem::path>& tool_program) {
  if (!tool_program) return std::nullopt;
  auto words = quoted_words(text::trim(command));
  // The path is compared as text, so another spelling of the same file is no tool call.
  if (!words || words->size() < 3 || (*words)[0] != tool_program->string() || (*words)[1] != "--cli") {
    return std::nullopt;
  }
  tarn_core::agents::ToolPass call{.tool = (*words)[2], .arguments = tarn_core::json::Object{}};
  // `list` and `help` keep the empty object even when more words follow.
  if (call.tool == "list" || call.tool == "help" || words->size() < 4) return call;
  if ((*words)[3] == "-") {
    return std::unexpected(std::string("Tarn reads a tool's arguments only from the command itself: give them as JSON "
                                       "after the tool's name."));
  }
  auto arguments = tarn_core::json::parse((*words)[3]);
  if (!arguments) return std::unexpected("the arguments are not JSON: " + arguments.error().message);
  call.arguments = std::move(*arguments);
  return call;
}

std::expected<void, std::string> admit_shell_command(std::string_view command,
                                                     const std::optional<std::filesystem::path>& tool_program,
                                                     std::span<const std::string> patterns) {
  const std::string_view trimmed = text::trim(command);
  if (tool_program) {
    if (auto words = quoted_words(trimmed);
        words && words->size() >= 3 && (*words)[0] == tool_program->string() && (*words)[1] == "--cli") {
      // Admitted on its shape alone: neither the patterns nor the JSON are looked at here.
      return {};
    }
  }
  const std::string program = tool_program ? tool_program->filename().string() : std::string("tarn-ide");
  auto words = command_words(trimmed);
  // An empty command has no words and is refused without asking the patterns.
  if (words && !words->empty() && find_allowed_pattern(patterns, joined_words(*words))) return {};
  std::string refusal = fmt::format("Tarn only runs `{} --cli` and this bot's allowed commands; `{}` is not one of them.",
                                    program, shown(trimmed));
  // Added only when the split itself failed; plain words that no pattern matches get just the
  // first sentence.
  if (!words) {
    refusal += " A command runs alone, as plain words: no ; & | < > $ ` ( ) quotes, globs or line breaks.";
  }
  return std::unexpected(std::move(refusal));
}

}  // namespace tarn::bots
