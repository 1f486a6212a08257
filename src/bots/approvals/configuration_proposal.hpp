#pragma once
// A held call that only proposes a change of the bot's configuration: the
// bot's own `bot_configure` tool, or the same run as Tarn's command line
// through Bash. Approving one opens the configuration card instead of letting
// the call run, and the card asks the person again.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bots/approvals/mcp_gate.hpp"

namespace tarn::bots::approvals {

/// What a proposal that does not read is refused with, after "the configuration request is invalid: ".
inline constexpr std::string_view kProposalUnreadable =
    "Configuração inválida. Informe change.operation e os campos da operação. Para um MCP HTTP, use "
    "{\"reason\":\"motivo\",\"change\":{\"operation\":\"addMcpUrl\",\"name\":\"exemplo\",\"url\":\"http://127.0.0.1:"
    "1234/mcp\"}}. Não inclua credenciais ou campos extras.";

/// Runs `bot_configure` for a bot thread with a proposal, as if the bot had
/// called it; registered by the bot tools. The failure is the tool's text.
struct ProposalDispatch {
  std::function<std::expected<void, std::string>(const std::string& bot, const std::string& thread,
                                                 const tarn_core::json::Value& proposal)>
      run;
};

namespace proposal_detail {

constexpr std::string_view kBlank = " \t\r\n\f\v";

inline std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// `text` after `prefix`, or none when it does not start with it.
inline std::optional<std::string_view> after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

// The inside of one single-quoted shell word, where '\'' stands for a quote.
inline std::optional<std::string> single_quoted(std::string_view word) {
  if (word.size() < 2 || word.front() != '\'' || word.back() != '\'') return std::nullopt;
  std::string_view inside = word.substr(1, word.size() - 2);
  constexpr std::string_view kEscape = "'\\''";
  std::string out;
  for (;;) {
    const std::size_t at = inside.find(kEscape);
    const std::string_view piece = inside.substr(0, at);
    if (piece.find('\'') != std::string_view::npos) return std::nullopt;
    out += piece;
    if (at == std::string_view::npos) return out;
    out += '\'';
    inside.remove_prefix(at + kEscape.size());
  }
}

inline std::optional<std::string> bash_proposal(const tarn_core::json::Value& arguments, std::string_view program) {
  const tarn_core::json::Object* fields = arguments.as_object();
  const tarn_core::json::Value* command = fields ? fields->find("command") : nullptr;
  const std::string* text = command ? command->as_string() : nullptr;
  if (!text || program.empty()) return std::nullopt;
  const std::string_view line = trimmed(*text);
  const std::string quoted = "\"" + std::string(program) + "\"";
  auto rest = after(line, program);
  if (!rest) rest = after(line, quoted);
  if (rest) rest = after(*rest, " --cli bot_configure ");
  if (!rest) return std::nullopt;
  return single_quoted(trimmed(*rest));
}

}  // namespace proposal_detail

/// The proposal's JSON text when `call` is a literal configuration proposal of
/// the "tarn-actions" server: `bot_configure` with an object, or Bash running
/// `program` (bare or in double quotes) with " --cli bot_configure " and one
/// single-quoted argument ('\'' standing for a quote).
inline std::optional<std::string> literal_configuration_proposal(const HeldCall& call, std::string_view program) {
  if (call.server != "tarn-actions") return std::nullopt;
  if (call.tool == "bot_configure") {
    if (!call.arguments.is_object()) return std::nullopt;
    return tarn_core::json::write(call.arguments);
  }
  if (call.tool == "Bash") return proposal_detail::bash_proposal(call.arguments, program);
  return std::nullopt;
}

}  // namespace tarn::bots::approvals
