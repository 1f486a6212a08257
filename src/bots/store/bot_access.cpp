/*
 * Carries out an access request once it is approved and answers with the text the bot resumes
 * from. apply_access_request picks the path by kind: project access is granted with the team,
 * worker access is only confirmed, command patterns are stored, and configuration goes to the
 * applier. Failures come back as the error string of the std::expected, passed up unchanged from
 * the step that failed. Each path checks the services it needs before using them, since the
 * pointers in AccessServices may be null.
 */
#include "bots/store/bot_access.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/command_patterns.hpp"
#include "bots/store/project_team.hpp"

namespace tarn::bots {
namespace {

// A request without an id, a missing repository service and an unknown id all give the same error.
// A successful result therefore also proves that `repos` is not null, which approve_project relies
// on when it dereferences services.repos.
std::expected<RegisteredProject, std::string> registered_project(RegisteredRepos* repos,
                                                                 const std::optional<std::string>& id) {
  if (!id || repos == nullptr) return std::unexpected(std::string(kProjectGone));
  for (RegisteredProject& project : repos->all_projects()) {
    if (project.id == *id) return std::move(project);
  }
  return std::unexpected(std::string(kProjectGone));
}

std::expected<std::string, std::string> approve_project(const AccessServices& services, const std::string& bot_id,
                                                        const AccessRequest& request) {
  auto project = registered_project(services.repos, request.repo_id);
  if (!project) return std::unexpected(std::move(project.error()));
  if (services.team == nullptr) return std::unexpected(project_team_error("the team is not available"));
  auto worktree = project_main_worktree(*services.repos, project->id);
  if (!worktree) return std::unexpected(std::move(worktree.error()));
  // The grant comes last: an unknown project, a missing team service or a failed worktree lookup
  // returns before anything is granted.
  if (auto granted = grant_project_with_team(services.root, bot_id, Grant{project->id, project->name}, *worktree,
                                             *services.team);
      !granted) {
    return std::unexpected(std::move(granted.error()));
  }
  return fmt::format(
      "A pessoa aprovou seu acesso a {} para ler o contexto e coordenar workers. Retome a tarefa de onde parou.",
      project->name);
}

// Grants nothing. It succeeds only when the project is already among the bot's stored grants, so
// an old request of this kind cannot bring back access that the bot no longer has.
std::expected<std::string, std::string> approve_workers(const AccessServices& services, const std::string& bot_id,
                                                        const AccessRequest& request) {
  auto project = registered_project(services.repos, request.repo_id);
  if (!project) return std::unexpected(std::move(project.error()));
  auto grants = load_bot(services.root, bot_id);
  if (!grants) return std::unexpected(std::move(grants.error()));
  if (std::ranges::none_of(*grants, [&](const Grant& g) { return g.id == project->id; })) {
    return std::unexpected(std::string(kWorkersCannotRestore));
  }
  return fmt::format("Seu acesso a {} já permite ler o contexto e coordenar workers. Retome a tarefa de onde parou.",
                     project->name);
}

std::expected<std::string, std::string> approve_configuration(const AccessServices& services,
                                                              const std::string& bot_id, const std::string& request_id,
                                                              const AccessRequest& request) {
  if (!request.configuration) return std::unexpected(std::string(kNoWaitingRequest));
  if (services.configuration == nullptr) return std::unexpected(std::string(kNoConfigurationApplier));
  // The applier's own text on success is placed inside the message below, so it has to read as
  // part of a sentence sequence.
  auto applied = services.configuration->apply(bot_id, request_id, *request.configuration);
  if (!applied) return std::unexpected(std::move(applied.error()));
  return fmt::format("A pessoa aprovou a configuração. {} Informe o resultado à pessoa.", *applied);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> grant_command_patterns(const std::filesystem::path& root,
                                                                            const std::string& bot_id,
                                                                            const std::vector<std::string>& patterns) {
  // From here on the checked list is used in place of the caller's, and nothing is stored if the
  // check fails.
  auto checked = check_command_patterns(patterns);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (checked->empty()) return std::unexpected(std::string("that command pattern is not allowed: no pattern was given"));
  auto cut = add_command_patterns(root, bot_id, *checked);
  if (!cut) return std::unexpected(std::move(cut.error()));
  // A true value means the list passed the limit and was cut. This error does not undo the change:
  // the cut list is already stored.
  if (*cut) {
    return std::unexpected(
        fmt::format("that command pattern is not allowed: a bot can have up to {} patterns", kMaxCommandPatterns));
  }
  // Reads the settings back from the bot's folder, so the answer is the whole stored list,
  // including patterns from earlier grants.
  auto folder = existing_bot_dir(root, bot_id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto settings = read_bot_json(*folder);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return std::move(settings->commands);
}

std::expected<std::string, std::string> apply_access_request(const AccessServices& services, const std::string& bot_id,
                                                             const std::string& request_id,
                                                             const AccessRequest& request) {
  switch (request.kind) {
    case RequestKind::Project:
      return approve_project(services, bot_id, request);
    case RequestKind::Workers:
      return approve_workers(services, bot_id, request);
    case RequestKind::Commands: {
      // The result is used only for its error. The text to the bot names the patterns of this
      // request, not everything the bot may run.
      auto granted = grant_command_patterns(services.root, bot_id, request.items);
      if (!granted) return std::unexpected(std::move(granted.error()));
      return fmt::format("A pessoa liberou estes comandos para você: {}. Retome a tarefa de onde parou.",
                         fmt::join(request.items, ", "));
    }
    case RequestKind::Configuration:
      return approve_configuration(services, bot_id, request_id, request);
    // Leaves the switch for the shared error at the end, so approving a review fails without
    // touching any service.
    case RequestKind::GithubReview:
      break;
  }
  return std::unexpected(std::string(kConnectorsUnavailable));
}

}  // namespace tarn::bots
