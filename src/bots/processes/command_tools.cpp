/*
 * Turns the arguments of three bot tools into calls on BotProcesses, and the results into text the
 * bot reads. An expected value is an answer and an unexpected one a refusal, so bad arguments and
 * failed calls both reach the bot as text. Starting a command gives the id that the status text
 * repeats and that stopping takes.
 */
#include "bots/processes/command_tools.hpp"

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots {
namespace {

using tarn_core::json::string_member;

CommandToolAnswer refusal(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

CommandToolAnswer start_command_tool(BotProcesses& processes, const BotProcesses::Conversation& conversation,
                                     bool worktree_only, const tarn_core::json::Value& arguments,
                                     const CommandFolder& folder) {
  // Checked before the arguments are read, so in this mode even a malformed call gets this same
  // text and nothing is started.
  if (worktree_only) {
    return refusal(
        "Worktree only does not run legacy background commands. Use tarn_task_command for isolated commands in a "
        "current task.");
  }
  const std::string* command = string_member(arguments, "command");
  if (command == nullptr) return refusal("Informe o comando com o campo command.");
  std::optional<std::filesystem::path> worktree;
  // An empty callback leaves `worktree` unset, as does one that answers nullopt; an error ends the
  // call before anything starts.
  if (folder) {
    auto chosen = folder();
    if (!chosen) return refusal(std::move(chosen.error()));
    worktree = std::move(*chosen);
  }
  auto started = processes.start_command(conversation, *command, worktree);
  if (!started) return refusal(started.error());
  const std::string_view trimmed = tarn_core::text::trim_unicode(*command);
  // One that already ended is told now, and not again once the answer is given.
  if (auto end = processes.take_end(conversation.bot_id, *started)) {
    // `*end` runs straight into "Relate", so its text has to bring its own full stop and space.
    return fmt::format("Iniciei \"{}\". Id: {}. Ele já {}Relate à pessoa o que aconteceu.", trimmed, *started, *end);
  }
  return fmt::format("Iniciei \"{}\". Id: {}. Ele continua rodando depois da sua resposta. Use bot_commands_status "
                      "para ver a saída e bot_stop_command para parar.",
                      trimmed, *started);
}

CommandToolAnswer commands_status_tool(BotProcesses& processes, const std::string& bot) {
  const std::vector<RunningCommand> views = processes.running_command_views(bot);
  // Having no commands is an ordinary answer, not a refusal.
  if (views.empty()) return std::string("Você não iniciou nenhum comando.");
  std::string text;
  for (const RunningCommand& view : views) {
    // The blank line goes between entries, so the text neither starts nor ends with one.
    if (!text.empty()) text += "\n\n";
    text += fmt::format("- {} (id: {}, {})\n{}", view.command, view.session, view.running ? "rodando" : "terminou",
                        view.output.empty() ? std::string_view("(sem saída)") : std::string_view(view.output));
  }
  return text;
}

CommandToolAnswer stop_command_tool(BotProcesses& processes, const std::string& bot,
                                    const tarn_core::json::Value& arguments) {
  const std::string* id = string_member(arguments, "id");
  if (id == nullptr) return refusal("Informe o id do comando com o campo id.");
  if (auto stopped = processes.stop_command(bot, *id); !stopped) return refusal(stopped.error());
  return std::string("Parei o comando.");
}

}  // namespace tarn::bots
