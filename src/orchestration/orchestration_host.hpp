#pragma once
// Everything outside the Team that the orchestration reaches: settings,
// worktrees, terminals, git, agent hooks, bots and SSH hosts. One
// implementation works over the application (host.hpp); tests put an
// in-memory one in its place. Operations may be called from any thread at
// once; every failure is a whole sentence.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/agents/activity.hpp"
#include "core/changes/change_records.hpp"
#include "core/changes/turn_changes.hpp"
#include "orchestration/prompt_argument.hpp"
#include "orchestration/tool_arguments.hpp"
#include "orchestration/worker_text.hpp"

namespace tarn::orchestration {

using tarn_core::agents::AgentStatus;

template <typename T>
using HostResult = std::expected<T, std::string>;

struct OrchestrationSettings {
  bool enabled = false;
  bool release_finished_workers = false;
};

struct TaskCommandOutput {
  std::optional<int> exit_code;  // none: a signal ended it
  std::string stdout_text;
  std::string stderr_text;
  // What Tarn did after the command, in the bot's words (a repository it made, disarmed).
  std::vector<std::string> notices;
};

/// A worktree's HEAD and changed files at the start of a turn.
using TurnBaseline = tarn_core::changes::TurnSnapshot;
using tarn_core::changes::TurnChanges;

/// What `terminal_status_in_worktree` answers beyond the agent statuses 0 to 4.
namespace terminal_code {
inline constexpr std::uint8_t kNoAgentStatus = 255;  // runs, no agent status
inline constexpr std::uint8_t kDisconnected = 5;     // not running, restorable, SSH worktree
inline constexpr std::uint8_t kStopped = 6;          // not running
inline constexpr std::uint8_t kNone = 7;             // unknown, or in another worktree
}  // namespace terminal_code

class OrchestrationHost {
 public:
  virtual ~OrchestrationHost() = default;

  /// `orchestration.enabled` and `orchestration.releaseFinishedWorkers` of the current settings.
  virtual OrchestrationSettings orchestration_settings() = 0;
  /// A new worktree of the team worktree's project on a new branch; its path.
  virtual HostResult<std::string> create_task_worktree(const std::string& team_worktree, const std::string& branch) = 0;
  /// Saves the prompt as a new private file; its path.
  virtual HostResult<std::string> store_prompt_file(const std::string& prompt) = 0;
  /// How a shell passes the prompt file to an agent.
  virtual PromptArgument prompt_argument(const std::string& path, const std::string& prompt) = 0;
  /// The agent's base command: program, skip flag, effort flag, configured extra arguments.
  virtual std::string agent_start_command(const std::string& worktree, HarnessId agent, bool skip_permissions,
                                          std::optional<AgentEffort> effort) = 0;
  /// Agents pass; a bot passes only with a grant for the worktree's project.
  virtual HostResult<void> check_project_access(const std::string& session, const std::string& worktree) = 0;
  /// For a bot: the worktree its target (or default project) names; none for an agent without target.
  virtual HostResult<std::optional<std::string>> resolve_bot_target(const std::string& session,
                                                                    const std::optional<ProjectTarget>& target) = 0;
  /// Whether a bot works here under a one-task host grant; `use_up` spends it.
  virtual HostResult<bool> one_task_grant(const std::string& session, const std::string& member_id,
                                          const std::string& worktree, bool use_up) = 0;
  /// Runs an isolated command for a bot in the worktree.
  virtual HostResult<TaskCommandOutput> run_task_command(const std::string& session, const std::string& worktree,
                                                         const std::vector<std::string>& argv) = 0;
  /// Refuses a bot whose host access does not cover this worker's task.
  virtual HostResult<void> check_worker_host_access(const std::string& session, const std::string& worktree,
                                                    const std::string& terminal, bool new_task, bool task_running) = 0;
  /// Ends the bookkeeping of a one-task worker; its terminal closes on a thread of its own.
  virtual void release_one_task_worker(const std::string& terminal) = 0;
  /// Whether the agent's hooks are installed on this machine.
  virtual bool agent_hooks_on_here(HarnessId agent) = 0;
  /// Whether the agent's hooks are on where the worktree lives.
  virtual HostResult<bool> agent_hooks_on(const std::string& worktree, HarnessId agent) = 0;
  /// Stores the prompt where the worker reads it and says how to pass it.
  virtual HostResult<PromptArgument> prepare_prompt(const std::string& worktree, const std::string& prompt) = 0;
  /// Types the text, then a carriage return 150 ms later, each only while the
  /// terminal's agent program holds the terminal; otherwise nothing more is
  /// typed and the sentence says so.
  virtual HostResult<void> send_terminal_input(const std::string& terminal, const std::string& text) = 0;
  /// Merges the worker's branch into the team's worktree; the report text.
  virtual HostResult<std::string> land_worker(const std::string& worker_worktree, const std::string& team_worktree) = 0;
  /// A 120x32 worker terminal in the worktree, the member's; its id.
  virtual HostResult<std::string> create_worker_terminal(const std::string& member_id, const std::string& worktree,
                                                         const std::string& command) = 0;
  /// The same for a bot's worker under a one-task grant.
  virtual HostResult<std::string> create_one_task_worker_terminal(const std::string& session,
                                                                  const std::string& member_id,
                                                                  const std::string& worktree,
                                                                  const std::string& command) = 0;
  /// True while the terminal runs (a restorable SSH terminal counts); false when unknown.
  virtual bool terminal_alive(const std::string& terminal) = 0;
  /// The agent status of the terminal; none when unknown or it has none.
  virtual std::optional<AgentStatus> terminal_agent_status(const std::string& terminal) = 0;
  /// True when the terminal's agent program ended while its shell runs on.
  virtual bool terminal_agent_left(const std::string& terminal) = 0;
  /// 0 to 4 (agent status), 255, or a `terminal_code`.
  virtual std::uint8_t terminal_status_in_worktree(const std::string& terminal, const std::string& worktree) = 0;
  /// The worktree's state at the start of a turn.
  virtual HostResult<TurnBaseline> read_worktree_state(const std::string& worktree) = 0;
  /// The changes since the baseline.
  virtual HostResult<TurnChanges> worktree_turn_changes(const std::string& worktree, const TurnBaseline& baseline,
                                                        std::int64_t started_at, std::int64_t now, bool shared) = 0;
  /// The terminal's recent screen as plain text.
  virtual HostResult<std::string> terminal_text(const std::string& terminal) = 0;
  /// Closes the terminal; a failure is only logged.
  virtual void close_worker_terminal_quietly(const std::string& terminal) = 0;
  /// Closes the terminal.
  virtual HostResult<void> close_worker_terminal(const std::string& terminal) = 0;
  /// Tells the session that reports wait for it.
  virtual void wake_session(const std::string& session) = 0;
  /// Emits `team-changed`.
  virtual void emit_team_changed() = 0;
  /// Hands an OpenCode worker its first prompt on a thread of its own.
  virtual void deliver_opencode_prompt(const std::string& terminal, const std::string& text, bool read_file) = 0;
  /// The terminal runs, the person has no draft in it, and its agent is done or idle.
  virtual bool terminal_ready_for_input(const std::string& terminal) = 0;
  /// Types the text cleaned and wrapped as one paste, then a carriage return
  /// 150 ms later, under the same rule as `send_terminal_input`.
  virtual HostResult<void> type_into_terminal(const std::string& terminal, const std::string& text) = 0;
};

}  // namespace tarn::orchestration
