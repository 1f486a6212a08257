/*
 * Fills the executor's rows for starting, listing and stopping background commands. Each body is
 * wrapped so that it first turns a weak reference to the registry into a live one, then passes the
 * call on to the command tools. Starting also reads the bot's execution mode and hands over a
 * callback that resolves the project worktree; the other rows work from the bot id alone, plus the
 * arguments when stopping.
 */
#include "bots/tools/command_tool_rows.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bots/processes/command_tools.hpp"
#include "bots/store/execution_policy.hpp"
#include "bots/tools/attach_image_tool.hpp"
#include "bots/tools/png_attachment.hpp"

namespace tarn::bots::tools {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

namespace {

// The registry goes away only while the program shuts down.
constexpr std::string_view kNoRegistry = "Os comandos em segundo plano não estão disponíveis agora.";

using CommandBody = std::function<ToolOutcome(BotProcesses&, const BotToolService&, const BotToolContext&,
                                              const json::Value&)>;

// The returned body keeps only a weak reference, so the service's table does not keep the registry
// alive.
BotToolBody over_registry(std::weak_ptr<BotProcesses> processes, CommandBody body) {
  return [processes = std::move(processes), body = std::move(body)](
             const BotToolService& service, const BotToolContext& context, const json::Value& arguments) {
    // The strong pointer lasts until the body returns, so the registry cannot be destroyed in the
    // middle of a call.
    auto live = processes.lock();
    if (!live) return ToolOutcome(std::unexpected(std::string(kNoRegistry)));
    return body(*live, service, context, arguments);
  };
}

// Gives null for arguments that are no object, for a missing key and for a JSON null, so
// {"projectId":null} means no project.
const json::Value* present_member(const json::Value& arguments, std::string_view key) {
  const auto* object = arguments.as_object();
  const json::Value* member = object ? object->find(key) : nullptr;
  return member && !member->is_null() ? member : nullptr;
}

// The worktree on this computer of the granted project the call names, or
// none when it names no project (the command runs in the bot's folder).
std::expected<std::optional<fs::path>, std::string> named_worktree(RegisteredRepos* repos,
                                                                   const BotToolService& service,
                                                                   const BotToolContext& context,
                                                                   const json::Value& arguments) {
  const json::Value* project = present_member(arguments, "projectId");
  if (!project) return std::nullopt;
  if (!project->as_string()) {
    return std::unexpected(std::string("Informe projectId com o id exato de bot_list_workspaces."));
  }
  const std::string& project_id = *project->as_string();
  std::optional<std::string> worktree;
  // Read only once a project is named; a worktree without projectId is ignored.
  if (const json::Value* named = present_member(arguments, "worktree")) {
    // The name is later compared with a single folder name, so one with a slash, such as
    // "../shop", is refused here.
    if (!named->as_string() || !allowed_path_name(*named->as_string()) ||
        named->as_string()->find('/') != std::string::npos) {
      return std::unexpected(std::string("Informe apenas o nome da pasta do worktree."));
    }
    worktree = *named->as_string();
  }
  if (!repos) return std::unexpected(std::string("Os projetos não estão disponíveis agora."));
  const std::vector<RegisteredProject> projects = repos->all_projects();
  // An unregistered id is told apart from a registered project that was not granted, which gets
  // its own text below.
  if (std::ranges::none_of(projects, [&](const RegisteredProject& p) { return p.id == project_id; })) {
    return std::unexpected(std::string("Use o id exato de um projeto registrado no Tarn."));
  }
  // The outer error means the check itself failed; the inner false is a plain no.
  auto granted = bot_may_use_project(service.bots_root(), context.bot_id, project_id);
  if (!granted) return std::unexpected(std::move(granted.error()));
  if (!*granted) return std::unexpected(std::string("Este projeto não foi liberado para o bot."));
  auto checkouts = repos->project_worktrees(project_id);
  if (!checkouts) return std::unexpected(std::move(checkouts.error()));
  std::vector<fs::path> found;
  // Collects the local candidates. With local checkouts shop and shop-feature and no worktree
  // named, both stay and the call is refused as ambiguous; naming shop-feature leaves exactly one.
  for (const ProjectCheckout& checkout : *checkouts) {
    // A checkout on an SSH host names a folder of that host, not of this machine.
    if (checkout.host_id || checkout.prunable) continue;
    const fs::path path(checkout.path);
    if (worktree && path.filename() != *worktree) continue;
    found.push_back(path);
  }
  if (found.size() > 1) return std::unexpected(std::string("Esse projeto tem mais de um worktree. Informe worktree."));
  if (found.empty()) {
    return std::unexpected(std::string(worktree ? "Esse worktree não está registrado nesse projeto."
                                                : "Esse projeto não tem worktree neste computador."));
  }
  return found.front();
}

ToolOutcome start(BotProcesses& processes, RegisteredRepos* repos, const BotToolService& service,
                  const BotToolContext& context, const json::Value& arguments) {
  // Read on each call, so a changed mode counts from the next start.
  auto mode = execution_mode_of(service.bots_root(), context.bot_id);
  if (!mode) return std::unexpected(std::move(mode.error()));
  const BotProcesses::Conversation conversation{
      .bot_id = context.bot_id, .owner = context.owner_id, .is_channel = !context.direct_chat()};
  // The callback captures this call's variables by reference, so it must not outlive the call.
  return start_command_tool(processes, conversation, *mode == ExecutionMode::Worktree, arguments,
                            [&] { return named_worktree(repos, service, context, arguments); });
}

}  // namespace

void add_command_tools(BotToolService& service, std::weak_ptr<BotProcesses> processes,
                       std::shared_ptr<RegisteredRepos> repos) {
  // No channel refusal in these rows, so channels may use them. The lambda shares ownership of
  // `repos`, which may be null.
  service.add_tool({"bot_start_command", std::nullopt,
                    over_registry(processes, [repos](BotProcesses& registry, const BotToolService& tools,
                                                     const BotToolContext& context, const json::Value& arguments) {
                      return start(registry, repos.get(), tools, context, arguments);
                    })});
  service.add_tool({"bot_commands_status", std::nullopt,
                    over_registry(processes, [](BotProcesses& registry, const BotToolService&,
                                                const BotToolContext& context, const json::Value&) {
                      // Listed by bot, not by conversation: a command started in a channel also
                      // shows in a direct chat.
                      return commands_status_tool(registry, context.bot_id);
                    })});
  service.add_tool({"bot_stop_command", std::nullopt,
                    over_registry(processes, [](BotProcesses& registry, const BotToolService&,
                                                const BotToolContext& context, const json::Value& arguments) {
                      return stop_command_tool(registry, context.bot_id, arguments);
                    })});
}

}  // namespace tarn::bots::tools
