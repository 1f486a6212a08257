/*
 * Answers a bot that asks which projects exist, in one of two forms. Both begin with the settings
 * in the bot's own folder, whose grants decide what is shown. Without a project id the answer is
 * plain text naming every registered project, granted or not, with its labels. With an id it is
 * JSON listing that project's checkouts and their paths, and only for a granted project.
 */
#include "bots/tools/workspaces_tool.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"

namespace tarn::bots::tools {

namespace json = tarn_core::json;

namespace {

// A checkout without a branch gets a JSON null, so the key is still there. One without a host id
// is reported as "Local" with the id "local".
json::Value worktree_entry(const ProjectCheckout& checkout) {
  return json::Object{{"worktree", checkout.path},
                      {"name", checkout.name},
                      {"branch", checkout.branch ? json::Value(*checkout.branch) : json::Value()},
                      {"isMain", checkout.is_main},
                      {"host", checkout.host_id ? checkout.host_label : std::string("Local")},
                      {"hostId", checkout.host_id.value_or("local")}};
}

ToolOutcome project_worktrees(RegisteredRepos& repos, const BotSettings& settings, const std::string& id) {
  // The grant is checked before the repositories are asked, so an id that was not granted gets the
  // same refusal whether or not it is registered. Being the default project does not count as a
  // grant.
  if (std::ranges::none_of(settings.projects, [&](const Grant& grant) { return grant.id == id; })) {
    return std::unexpected(std::string("A pessoa ainda não liberou acesso a esse projeto."));
  }
  auto checkouts = repos.project_worktrees(id);
  if (!checkouts) return std::unexpected(std::move(checkouts.error()));
  json::Array worktrees;
  for (const ProjectCheckout& checkout : *checkouts) {
    // Prunable checkouts are skipped; if no others remain, the answer is an empty array, not an
    // error.
    if (!checkout.prunable) worktrees.push_back(worktree_entry(checkout));
  }
  return json::write(json::Object{{"projectId", id}, {"worktrees", std::move(worktrees)}});
}

ToolOutcome list_workspaces(RegisteredRepos& repos, const BotToolService& service, const BotToolContext& context,
                            const json::Value& arguments) {
  auto folder = existing_bot_dir(service.bots_root(), context.bot_id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The settings are read on each call, so a changed grant takes effect at the bot's next call.
  auto settings = read_bot_json(*folder);
  if (!settings) return std::unexpected(std::move(settings.error()));
  const json::Object* object = arguments.as_object();
  const json::Value* project_id = object ? object->find("projectId") : nullptr;
  // Arguments that are no object, a missing id and a null id all lead to the full list; a value of
  // another type is refused, not ignored.
  if (project_id && !project_id->is_null()) {
    const std::string* id = project_id->as_string();
    if (!id) return std::unexpected(std::string("projectId must be an exact string ID"));
    return project_worktrees(repos, *settings, *id);
  }
  const std::vector<RegisteredProject> projects = repos.all_projects();
  if (projects.empty()) return std::unexpected(std::string("Nenhum projeto está registrado no Tarn."));
  std::string answer = "Projetos registrados:\n";
  answer += fmt::format("{}", fmt::join(project_lines(projects, settings->projects, settings->default_project_id), "\n"));
  const auto& default_id = settings->default_project_id;
  // The lines above cover registered projects only, so a default that has left the registry would
  // go unnoticed without this sentence.
  if (default_id && std::ranges::none_of(projects, [&](const RegisteredProject& p) { return p.id == *default_id; })) {
    answer += "\nO projeto padrão não está mais registrado. Peça à pessoa que escolha outro.";
  }
  return answer;
}

}  // namespace

// A granted default project "site" with id "p1" gives "- site (id: p1) — acesso liberado —
// contexto padrão (não concede acesso)". The labels are independent, and the order of `projects`
// is kept.
std::vector<std::string> project_lines(const std::vector<RegisteredProject>& projects,
                                       const std::vector<Grant>& grants,
                                       const std::optional<std::string>& default_project_id) {
  std::vector<std::string> lines;
  for (const RegisteredProject& project : projects) {
    const bool granted = std::ranges::any_of(grants, [&](const Grant& grant) { return grant.id == project.id; });
    lines.push_back(fmt::format("- {} (id: {}){}{}", project.name, project.id, granted ? " — acesso liberado" : "",
                                default_project_id == project.id ? " — contexto padrão (não concede acesso)" : ""));
  }
  return lines;
}

void register_workspaces_tool(BotToolService& service, std::shared_ptr<RegisteredRepos> repos) {
  // The handler shares ownership of the repositories, so they live at least as long as this row.
  service.add_tool({"bot_list_workspaces", std::nullopt,
                    [repos = std::move(repos)](const BotToolService& tools, const BotToolContext& context,
                                               const json::Value& arguments) {
                      return list_workspaces(*repos, tools, context, arguments);
                    }});
}

}  // namespace tarn::bots::tools
