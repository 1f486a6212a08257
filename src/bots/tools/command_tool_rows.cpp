#include "bots/tools/command_tool_rows.hpp"

#include "bots/processes/command_tools.hpp"
#include "bots/store/execution_policy.hpp"

namespace tarn::bots::tools {

namespace json = tarn_core::json;

namespace {

// The registry goes away only while the program shuts down.
constexpr std::string_view kNoRegistry = "Os comandos em segundo plano não estão disponíveis agora.";

using CommandBody = std::function<ToolOutcome(BotProcesses&, const BotToolService&, const BotToolContext&,
                                              const json::Value&)>;

BotToolBody over_registry(std::weak_ptr<BotProcesses> processes, CommandBody body) {
  return [processes = std::move(processes), body = std::move(body)](
             const BotToolService& service, const BotToolContext& context, const json::Value& arguments) {
    auto live = processes.lock();
    if (!live) return ToolOutcome(std::unexpected(std::string(kNoRegistry)));
    return body(*live, service, context, arguments);
  };
}

ToolOutcome start(BotProcesses& processes, const BotToolService& service, const BotToolContext& context,
                  const json::Value& arguments) {
  auto mode = execution_mode_of(service.bots_root(), context.bot_id);
  if (!mode) return std::unexpected(std::move(mode.error()));
  const BotProcesses::Conversation conversation{
      .bot_id = context.bot_id, .owner = context.owner_id, .is_channel = !context.direct_chat()};
  return start_command_tool(processes, conversation, *mode == ExecutionMode::Worktree, arguments);
}

}  // namespace

void add_command_tools(BotToolService& service, std::weak_ptr<BotProcesses> processes) {
  service.add_tool({"bot_start_command", std::nullopt, over_registry(processes, start)});
  service.add_tool({"bot_commands_status", std::nullopt,
                    over_registry(processes, [](BotProcesses& registry, const BotToolService&,
                                                const BotToolContext& context, const json::Value&) {
                      return commands_status_tool(registry, context.bot_id);
                    })});
  service.add_tool({"bot_stop_command", std::nullopt,
                    over_registry(processes, [](BotProcesses& registry, const BotToolService&,
                                                const BotToolContext& context, const json::Value& arguments) {
                      return stop_command_tool(registry, context.bot_id, arguments);
                    })});
}

}  // namespace tarn::bots::tools
