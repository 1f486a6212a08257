#pragma once
// What orchestration asks of the bots about a bot caller, answered from the
// bot store: project grants of bot.json, the execution policy's host
// exceptions, and wakes into the bot's conversation.

#include <filesystem>
#include <memory>
#include <set>

#include "base/app_handle.hpp"
#include "bots/model/registered_repos.hpp"
#include "bots/store/store_execution_policy.hpp"
#include "orchestration/host.hpp"
#include "team/host_access.hpp"
#include "team/team_service.hpp"

namespace tarn::bots {

class BotChat;

/// The store-backed services the seam answers from.
struct BotSeamParts {
  std::filesystem::path bots_root;
  std::shared_ptr<RegisteredRepos> repos;
  std::shared_ptr<team::TeamService> team;
  std::shared_ptr<BotChat> chat;
  team::SshCheckoutHost ssh_host;  // none without SSH hosts
  /// The project an SSH worktree is listed under; none without SSH hosts.
  std::function<std::expected<std::string, std::string>(std::string_view worktree)> ssh_project;
};

class BotOrchestrationSeam final : public orchestration::BotSeam {
 public:
  explicit BotOrchestrationSeam(BotSeamParts parts);

  /// Passes when the bot's granted projects hold the worktree's project; else the bots' refusal.
  orchestration::HostResult<void> check_project_access(const std::string& session, const std::string& worktree) override;
  /// The checkout of the target (or the bot's default project) the bot works in, joined to its Team; none without either.
  orchestration::HostResult<std::optional<std::string>> resolve_target(
      const std::string& session, const std::optional<orchestration::ProjectTarget>& target) override;
  /// Whether the worker runs under a one-task host exception; a Worktree bot without an exception is refused.
  orchestration::HostResult<bool> one_task_grant(const std::string& session, const std::string& member_id,
                                                 const std::string& worktree, bool use_up) override;
  /// Runs `argv` isolated in the worktree for a Worktree bot; a Legacy bot is refused.
  orchestration::HostResult<orchestration::TaskCommandOutput> run_task_command(
      const std::string& session, const std::string& worktree, const std::vector<std::string>& argv) override;
  /// Leaves a wake note for the bot's conversation and starts its delivery.
  void wake(const std::string& session) override;
  /// Adds the terminal to (or removes it from) the one-task worker registry; a failure is logged.
  orchestration::HostResult<void> one_task_worker(const std::string& terminal, bool running) override;

 private:
  std::expected<std::string, std::string> project_of_worktree(const std::string& worktree);

  BotSeamParts parts_;
  StoreExecutionPolicy policy_;
};

/// Registers the seam over the app's bot store, Team and chat under orchestration::BotSeam.
void setup_bot_orchestration_seam(AppHandle& app);

}  // namespace tarn::bots
