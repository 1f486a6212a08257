/*
 * Builds a check that lets a bot's command line through only when one of its allowed patterns
 * matches. The returned function owns its copy of the root and asks for the patterns on each call,
 * keeping none between calls.
 */
#include "bots/processes/pattern_gate.hpp"

#include "bots/store/command_patterns.hpp"

namespace tarn::bots {

BotProcesses::CommandGate pattern_gate(std::filesystem::path bots_root) {
  return [root = std::move(bots_root)](const std::string& bot,
                                       const std::string& line) -> std::expected<void, std::string> {
    auto patterns = allowed_patterns(root, bot);
    if (!patterns) return std::unexpected(std::move(patterns.error()));
    if (!find_allowed_pattern(*patterns, line)) {
      return std::unexpected(std::string(
          "Esse comando não casa com nenhum padrão liberado para você. Peça o padrão com bot_request, kind "
          "\"commands\"."));
    }
    return {};
  };
}

}  // namespace tarn::bots
