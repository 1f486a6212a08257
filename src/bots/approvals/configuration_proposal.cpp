/*
 * Recognises a held call that asks for a configuration change and extracts its arguments, from the
 * tool's own input or from a shell command line. The command line must match one narrow shape from
 * end to end; anything around it yields no arguments. An unreadable JSON word is reported as an
 * error inside a present result, so callers can tell a malformed request from an unrelated call.
 */
#include "bots/approvals/configuration_proposal.hpp"

#include <filesystem>

#include "base/program_path.hpp"
#include "core/text_rules.hpp"

namespace tarn {
namespace {

namespace json = tarn_core::json;

constexpr std::string_view kMarker = " --cli bot_configure ";

// The inside of one single-quoted shell word, where '\'' stands for a quote.
std::optional<std::string> single_quoted(std::string_view word) {
  // The length test matters for a lone quote, which would otherwise count as both the opening and
  // the closing one.
  if (word.size() < 2 || word.front() != '\'' || word.back() != '\'') return std::nullopt;
  std::string_view inside = word.substr(1, word.size() - 2);
  constexpr std::string_view kEscape = "'\\''";
  std::string out;
  // For 'it'\''s' the inside is it'\''s: the piece "it" is copied, the escape adds a quote, and
  // the last piece "s" gives it's.
  for (;;) {
    const std::size_t at = inside.find(kEscape);
    const std::string_view piece = inside.substr(0, at);
    // A quote outside the escape ends the word in a shell, so 'a' 'b' is refused instead of being
    // read as one word.
    if (piece.find('\'') != std::string_view::npos) return std::nullopt;
    out += piece;
    if (at == std::string_view::npos) return out;
    out += '\'';
    inside.remove_prefix(at + kEscape.size());
  }
}

}  // namespace

std::optional<ConfigurationArguments> parse_cli_configure_command(std::string_view program, std::string_view command) {
  if (program.empty()) return std::nullopt;
  const std::string_view line = tarn_core::text::trim_unicode(command);
  const std::size_t marker = line.find(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view before = line.substr(0, marker);
  // The size is compared first, which makes front, back and substr valid even when nothing stands
  // before the marker.
  const bool quoted_program = before.size() == program.size() + 2 && before.front() == '"' && before.back() == '"' &&
                              before.substr(1, program.size()) == program;
  // The whole text before the marker must be the program, so a command such as "cd x && " in front
  // is not accepted.
  if (before != program && !quoted_program) return std::nullopt;
  auto text = single_quoted(tarn_core::text::trim_unicode(line.substr(marker + kMarker.size())));
  if (!text) return std::nullopt;
  return json::parse(*text);
}

std::optional<ConfigurationArguments> mcp_answer_arguments(const bots::approvals::HeldCall& call) {
  if (call.server != "tarn-actions") return std::nullopt;
  if (call.tool == "bot_configure") {
    // A direct call needs an object here, whereas the command line below passes on whatever JSON
    // value it holds.
    if (!call.arguments.is_object()) return std::nullopt;
    return ConfigurationArguments(call.arguments);
  }
  if (call.tool != "Bash") return std::nullopt;
  const auto program = program_path(current_executable());
  if (!program) return std::nullopt;
  const json::Object* input = call.arguments.as_object();
  // A missing object, key or string falls through as null and ends in the one check below.
  const json::Value* command = input ? input->find("command") : nullptr;
  const std::string* line = command ? command->as_string() : nullptr;
  if (!line) return std::nullopt;
  const std::string path = program->string();
  if (!tarn_core::text::is_utf8(path)) return std::nullopt;
  return parse_cli_configure_command(path, *line);
}

}  // namespace tarn
