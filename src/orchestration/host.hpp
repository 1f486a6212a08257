#pragma once
// The orchestration's one host over the running application: settings,
// local worktrees and git, the terminal manager, agent hooks, prompt files
// and the agent wake service. Bots and SSH hosts reach it through one seam
// each, which answers for now as the application without them does.

#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "base/app_handle.hpp"
#include "orchestration/orchestration_host.hpp"

namespace tarn::orchestration {

/// The refusal a bot reads for a worktree of a project it holds no grant for.
inline constexpr std::string_view kBotNoProjectAccess =
    "Este bot ainda não tem acesso a este projeto. Peça acesso à pessoa com bot_request (kind project, com o "
    "projeto nos itens), porque você precisa ler o contexto e coordenar workers aqui.";

/// What the host asks of the bots about a bot caller (a session that is a bot's key).
class BotSeam {
 public:
  virtual ~BotSeam() = default;
  virtual HostResult<void> check_project_access(const std::string& session, const std::string& worktree) = 0;
  virtual HostResult<std::optional<std::string>> resolve_target(const std::string& session,
                                                                const std::optional<ProjectTarget>& target) = 0;
  virtual HostResult<bool> one_task_grant(const std::string& session, const std::string& member_id,
                                          const std::string& worktree, bool use_up) = 0;
  virtual HostResult<TaskCommandOutput> run_task_command(const std::string& session, const std::string& worktree,
                                                         const std::vector<std::string>& argv) = 0;
  /// A report waits for the bot's conversation.
  virtual void wake(const std::string& session) = 0;
  /// Records that a worker's terminal under a one-task grant started (`running`)
  /// or closed, so it is never restored; the registry's error when it cannot.
  virtual HostResult<void> one_task_worker(const std::string& terminal, bool running) = 0;
};

/// The seam while the application has no bots: no bot exists.
std::shared_ptr<BotSeam> no_bots();

class AppOrchestrationHost final : public OrchestrationHost {
 public:
  AppOrchestrationHost(AppHandle app, std::shared_ptr<BotSeam> bots = no_bots());

  OrchestrationSettings orchestration_settings() override;
  HostResult<std::string> create_task_worktree(const std::string& team_worktree, const std::string& branch) override;
  HostResult<std::string> store_prompt_file(const std::string& prompt) override;
  PromptArgument prompt_argument(const std::string& path, const std::string& prompt) override;
  std::string agent_start_command(const std::string& worktree, HarnessId agent, bool skip_permissions,
                                  std::optional<AgentEffort> effort) override;
  HostResult<void> check_project_access(const std::string& session, const std::string& worktree) override;
  HostResult<std::optional<std::string>> resolve_bot_target(const std::string& session,
                                                            const std::optional<ProjectTarget>& target) override;
  HostResult<bool> one_task_grant(const std::string& session, const std::string& member_id,
                                  const std::string& worktree, bool use_up) override;
  HostResult<TaskCommandOutput> run_task_command(const std::string& session, const std::string& worktree,
                                                 const std::vector<std::string>& argv) override;
  HostResult<void> check_worker_host_access(const std::string& session, const std::string& worktree,
                                            const std::string& terminal, bool new_task, bool task_running) override;
  void release_one_task_worker(const std::string& terminal) override;
  bool agent_hooks_on_here(HarnessId agent) override;
  HostResult<bool> agent_hooks_on(const std::string& worktree, HarnessId agent) override;
  HostResult<PromptArgument> prepare_prompt(const std::string& worktree, const std::string& prompt) override;
  HostResult<void> send_terminal_input(const std::string& terminal, const std::string& text) override;
  HostResult<std::string> land_worker(const std::string& worker_worktree, const std::string& team_worktree) override;
  HostResult<std::string> create_worker_terminal(const std::string& member_id, const std::string& worktree,
                                                 const std::string& command) override;
  HostResult<std::string> create_one_task_worker_terminal(const std::string& session, const std::string& member_id,
                                                          const std::string& worktree,
                                                          const std::string& command) override;
  bool terminal_alive(const std::string& terminal) override;
  std::optional<AgentStatus> terminal_agent_status(const std::string& terminal) override;
  bool terminal_agent_left(const std::string& terminal) override;
  std::uint8_t terminal_status_in_worktree(const std::string& terminal, const std::string& worktree) override;
  HostResult<TurnBaseline> read_worktree_state(const std::string& worktree) override;
  HostResult<TurnChanges> worktree_turn_changes(const std::string& worktree, const TurnBaseline& baseline,
                                                std::int64_t started_at, std::int64_t now, bool shared) override;
  HostResult<std::string> terminal_text(const std::string& terminal) override;
  void close_worker_terminal_quietly(const std::string& terminal) override;
  HostResult<void> close_worker_terminal(const std::string& terminal) override;
  void wake_session(const std::string& session) override;
  void emit_team_changed() override;
  void deliver_opencode_prompt(const std::string& terminal, const std::string& text, bool read_file) override;
  bool terminal_ready_for_input(const std::string& terminal) override;
  HostResult<void> type_into_terminal(const std::string& terminal, const std::string& text) override;

 private:
  AppHandle app_;
  std::shared_ptr<BotSeam> bots_;
  std::mutex one_task_mutex_;
  std::map<std::string, std::string> one_task_workers_;  // terminal id -> the session that started it
};

}  // namespace tarn::orchestration
