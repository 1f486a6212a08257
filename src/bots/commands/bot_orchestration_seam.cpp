#include "bots/commands/bot_orchestration_seam.hpp"

#include <algorithm>
#include <sys/wait.h>

#include "bots/chat/bot_chat.hpp"
#include "bots/commands/ssh_checkout_host.hpp"
#include "bots/isolation/isolated_run.hpp"
#include "bots/isolation/made_repositories.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/bots_root.hpp"
#include "bots/store/execution_policy.hpp"
#include "bots/store/project_team.hpp"
#include "core/log.hpp"
#include "remote/remote_state.hpp"
#include "terminal/one_task_workers.hpp"

namespace tarn::bots {
namespace {

using orchestration::HostResult;

constexpr std::string_view kUnlocated = "Tarn does not know the project of this worktree.";
constexpr std::string_view kNotRegistered =
    "The selected/default project is no longer registered. Choose a project explicitly; work was not routed "
    "elsewhere.";
constexpr std::string_view kNoGrant = "Project context is not access. Ask for access to this project before delegating.";
constexpr std::string_view kNotExactlyOne =
    "This project/host/worktree does not resolve to exactly one registered checkout. Use bot_list_workspaces and "
    "select an exact worktree key; no fallback was used.";
constexpr std::string_view kChooseWorktreeOnly = "Choose Worktree only in the bot's execution settings first.";
constexpr std::string_view kTaskCommandLog = "tarn_ide_lib::bots::task_command";

bool holds_grant(const std::vector<Grant>& grants, const std::string& project) {
  return std::ranges::any_of(grants, [&](const Grant& grant) { return grant.id == project; });
}

// A checkout is named by its path or by its folder's name; without a key the main checkout is meant.
bool checkout_matches(const ProjectCheckout& checkout, const std::optional<std::string>& key) {
  if (!key) return checkout.is_main;
  return checkout.path == *key || std::filesystem::path(checkout.path).filename() == *key;
}

}  // namespace

BotOrchestrationSeam::BotOrchestrationSeam(BotSeamParts parts) : parts_(std::move(parts)), policy_(parts_.bots_root) {}

std::expected<std::string, std::string> BotOrchestrationSeam::project_of_worktree(const std::string& worktree) {
  if (worktree.starts_with("tarn-ssh:")) {
    if (!parts_.ssh_project) return std::unexpected(std::string("SSH hosts are not available in this build."));
    return parts_.ssh_project(worktree);
  }
  if (parts_.repos) {
    for (const auto& project : parts_.repos->all_projects()) {
      auto checkouts = parts_.repos->project_worktrees(project.id);
      if (!checkouts) continue;
      if (std::ranges::any_of(*checkouts, [&](const ProjectCheckout& c) { return c.path == worktree; })) {
        return project.id;
      }
    }
  }
  return std::unexpected(std::string(kUnlocated));
}

HostResult<void> BotOrchestrationSeam::check_project_access(const std::string& session, const std::string& worktree) {
  const auto ref = bot_bridge::parse_bot_session_key(session);
  if (!ref) return {};
  auto project = project_of_worktree(worktree);
  if (!project) return std::unexpected(std::move(project.error()));
  auto grants = load_bot(parts_.bots_root, ref->bot_id);
  if (!grants) return std::unexpected(std::move(grants.error()));
  if (!holds_grant(*grants, *project)) return std::unexpected(std::string(orchestration::kBotNoProjectAccess));
  return {};
}

HostResult<std::optional<std::string>> BotOrchestrationSeam::resolve_target(
    const std::string& session, const std::optional<orchestration::ProjectTarget>& target) {
  const auto ref = bot_bridge::parse_bot_session_key(session);
  if (!ref) return std::unexpected(std::string("That bot does not exist."));
  auto dir = existing_bot_dir(parts_.bots_root, ref->bot_id);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto settings = read_bot_json(*dir);
  if (!settings) return std::unexpected(std::move(settings.error()));
  std::optional<std::string> project = target ? std::optional(target->project_id) : settings->default_project_id;
  if (!project) return std::optional<std::string>();
  if (!parts_.repos) return std::unexpected(std::string(kNotRegistered));
  const auto projects = parts_.repos->all_projects();
  if (std::ranges::none_of(projects, [&](const RegisteredProject& p) { return p.id == *project; })) {
    return std::unexpected(std::string(kNotRegistered));
  }
  if (!holds_grant(settings->projects, *project)) return std::unexpected(std::string(kNoGrant));
  auto checkouts = parts_.repos->project_worktrees(*project);
  if (!checkouts) return std::unexpected(std::move(checkouts.error()));
  // Registered checkouts of a project are on this machine.
  const bool local = !target || !target->host_id || *target->host_id == team::kLocalHost;
  const std::optional<std::string> key = target ? target->worktree : std::nullopt;
  std::vector<std::string> found;
  for (const auto& checkout : *checkouts) {
    if (local && checkout_matches(checkout, key)) found.push_back(checkout.path);
  }
  if (found.size() != 1) return std::unexpected(std::string(kNotExactlyOne));
  if (auto access = check_project_access(session, found.front()); !access) return std::unexpected(access.error());
  if (!parts_.team) return std::unexpected(std::string("Tarn's Team is not available."));
  auto joined = ensure_bot_in_project_team(parts_.bots_root, *parts_.team, ref->bot_id, found.front());
  if (!joined) return std::unexpected(std::move(joined.error()));
  return std::optional(found.front());
}

HostResult<bool> BotOrchestrationSeam::one_task_grant(const std::string& session, const std::string& member_id,
                                                      const std::string& worktree, bool use_up) {
  if (!parts_.team) return false;
  return team::team_work::one_task_grant(*parts_.team, &policy_, parts_.ssh_host, session, member_id, worktree,
                                         use_up);
}

HostResult<orchestration::TaskCommandOutput> BotOrchestrationSeam::run_task_command(
    const std::string& session, const std::string& worktree, const std::vector<std::string>& argv) {
  const auto ref = bot_bridge::parse_bot_session_key(session);
  if (!ref) return std::unexpected(std::string(kChooseWorktreeOnly));
  auto mode = execution_mode_of(parts_.bots_root, ref->bot_id);
  if (!mode) return std::unexpected(std::move(mode.error()));
  if (*mode != ExecutionMode::Worktree) return std::unexpected(std::string(kChooseWorktreeOnly));
  auto ran = isolation::run_isolated_command(worktree, argv);
  if (!ran) return std::unexpected(std::move(ran.error()));
  orchestration::TaskCommandOutput output{std::nullopt, std::move(ran->stdout_bytes), std::move(ran->stderr_bytes), {}};
  if (WIFEXITED(ran->wait_status)) output.exit_code = WEXITSTATUS(ran->wait_status);
  for (const isolation::MadeRepository& finding : ran->made_repositories) {
    tarn_core::log::warn(kTaskCommandLog, "{}", isolation::person_line(finding));
    output.notices.push_back(isolation::bot_line(finding));
  }
  return output;
}

void BotOrchestrationSeam::wake(const std::string& session) {
  if (parts_.chat) parts_.chat->wake(session);
}

HostResult<void> BotOrchestrationSeam::one_task_worker(const std::string& terminal, bool running) {
  return record_one_task_worker(parts_.bots_root, terminal, running);
}

namespace {

// The one-task workers as the bots' registry lists them, read at each restore.
class StoreOneTaskWorkers final : public terminal::OneTaskWorkers {
 public:
  explicit StoreOneTaskWorkers(std::filesystem::path bots_root) : bots_root_(std::move(bots_root)) {}
  std::expected<std::set<std::string>, std::string> load() const override {
    return load_one_task_registry(bots_root_);
  }
  std::expected<void, std::string> forget(const std::string& id) const override {
    return record_one_task_worker(bots_root_, id, false);
  }

 private:
  std::filesystem::path bots_root_;
};

}  // namespace

void setup_bot_orchestration_seam(AppHandle& app) {
  auto root = app.state.try_get<BotsRoot>();
  if (!root) return;
  app.state.manage<terminal::OneTaskWorkers>(std::make_shared<StoreOneTaskWorkers>(root->path));
  auto remote = app.state.try_get<remote::RemoteState>();
  BotSeamParts parts{root->path, app.state.try_get<RegisteredRepos>(), app.state.try_get<team::TeamService>(),
                     app.state.try_get<BotChat>(), checkout_host_of(remote.get()), nullptr};
  if (remote) {
    parts.ssh_project = [remote](std::string_view worktree) { return checkout_project_of(*remote, worktree); };
  }
  app.state.manage<orchestration::BotSeam>(std::make_shared<BotOrchestrationSeam>(std::move(parts)));
}

}  // namespace tarn::bots
