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
#include "core/json.hpp"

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

}  // namespace tarn::bots::approvals

namespace tarn {

/// A configuration request's arguments, or the JSON reader's error when the
/// quoted text does not read.
using ConfigurationArguments = std::expected<tarn_core::json::Value, tarn_core::json::Error>;

/// The arguments of `command` when it runs `program` (bare or in double
/// quotes) with " --cli bot_configure " and one single-quoted word ('\''
/// standing for a quote), read as one JSON value of any kind; the reader's
/// error when that word is not JSON; none for any other command line.
std::optional<ConfigurationArguments> parse_cli_configure_command(std::string_view program, std::string_view command);

/// The arguments of a held call of the "tarn-actions" server that asks to
/// change the bot's configuration: `bot_configure` with an object, or Bash
/// running this program's command line (`parse_cli_configure_command`); none
/// for any other call, or when the program's own path is not known.
std::optional<ConfigurationArguments> mcp_answer_arguments(const bots::approvals::HeldCall& call);

}  // namespace tarn
