/*
 * Stands in for the orchestration host with a map of terminal records and lists of the actions
 * taken. Calls from the service change or read the records under one mutex, and tests set the
 * records and read the lists. Closing a terminal marks its record dead instead of removing it, so
 * what was typed can still be read afterwards. Calls about projects, worktrees and hosts return
 * fixed or simply computed answers, without touching files or starting processes.
 */
#pragma once
// An in-memory orchestration host for tests: terminals are records whose
// status, screen and liveness the test sets, and every action the service
// takes on the world is written down for the test to read.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/agents/harness.hpp"
#include "orchestration/orchestration_host.hpp"
#include "orchestration/session_keys.hpp"

namespace tarn::orchestration::testing_support {

// Built by position in create_worker_terminal (the first three fields) and open_terminal (the
// first five), so moving or inserting a field among these changes what those calls set.
struct FakeTerminal {
  std::string member_id;
  std::string worktree;
  std::string command;
  bool alive = true;
  // Starts as Idle, so a new terminal counts as ready for input at once. Empty means that the
  // terminal reports no agent status.
  std::optional<AgentStatus> status = AgentStatus::Idle;
  bool agent_left = false;  // the agent ended, its shell runs on
  std::string screen;
  bool draft = false;
  std::vector<std::string> typed;  // type_into_terminal and send_terminal_input, in order
  // Checked before typed grows, so refused text is not recorded there.
  std::optional<std::string> refused_input;  // when set, what typing into it fails with
};

class FakeHost final : public OrchestrationHost {
 public:
  OrchestrationSettings settings{true, false};
  // Read with at(), which throws for an agent that is not in the map; a test turns hooks off by
  // setting false, not by erasing the entry.
  std::map<HarnessId, bool> hooks_on = {{HarnessId::Claude, true}, {HarnessId::Codex, true},
                                        {HarnessId::Opencode, true}, {HarnessId::Omp, true}};
  std::map<std::string, FakeTerminal> terminals;
  std::vector<std::string> created_worktrees;  // "team worktree -> branch"
  std::vector<std::string> woken;
  std::vector<std::string> prompts;
  std::vector<std::string> closed;
  std::vector<std::pair<std::string, std::string>> landed;
  std::string land_answer = "merged tarn-task";
  int team_changes = 0;
  // While set, every attempt to create a worker terminal fails with this text and adds no record.
  std::optional<std::string> create_failure;

  // Not recursive: a method that calls another locking method, such as prepare_prompt or
  // type_into_terminal, must not hold it itself.
  mutable std::mutex mutex;

  // The lock covers the lookup alone. The reference stays valid when more terminals are added,
  // because std::map does not move its elements. An unknown id throws.
  FakeTerminal& terminal(const std::string& id) {
    std::lock_guard lock(mutex);
    return terminals.at(id);
  }
  /// Sets a terminal's status (and liveness) as its agent's hooks would.
  void set_status(const std::string& id, std::optional<AgentStatus> status, bool alive = true) {
    std::lock_guard lock(mutex);
    terminals.at(id).status = status;
    terminals.at(id).alive = alive;
  }
  std::vector<std::string> typed(const std::string& id) {
    std::lock_guard lock(mutex);
    return terminals.at(id).typed;
  }

  OrchestrationSettings orchestration_settings() override { return settings; }
  // Makes no directory. For the team worktree "/repo" and the branch "fix" it records "/repo ->
  // fix" and answers "/repo-fix".
  HostResult<std::string> create_task_worktree(const std::string& team_worktree, const std::string& branch) override {
    std::lock_guard lock(mutex);
    created_worktrees.push_back(team_worktree + " -> " + branch);
    return team_worktree + "-" + branch;
  }
  HostResult<std::string> store_prompt_file(const std::string& prompt) override {
    std::lock_guard lock(mutex);
    prompts.push_back(prompt);
    // The size is read after the push, so the first prompt gets prompt-1.md. The path is only a
    // name: the text is kept in prompts and no file is written.
    return fmt::format("/tmp/prompts/prompt-{}.md", prompts.size());
  }
  PromptArgument prompt_argument(const std::string& path, const std::string& prompt) override {
    return agent_prompt_argument(std::string("/bin/bash"), path, prompt);
  }
  // Gives the program name, plus the auto-approve flag when skip is set. The first argument and
  // the effort have no influence on the line.
  std::string agent_start_command(const std::string&, HarnessId agent, bool skip, std::optional<AgentEffort>) override {
    std::string line(tarn_core::agents::harness::binary_name(agent));
    if (skip) line += " " + std::string(tarn_core::agents::harness::auto_approve_flag(agent));
    return line;
  }
  // Every bot session is refused and every other session is let through, whatever the project.
  HostResult<void> check_project_access(const std::string& session, const std::string&) override {
    if (tools::bot_id_of_session(session)) return std::unexpected(std::string("O bot não tem acesso a este projeto."));
    return {};
  }
  HostResult<std::optional<std::string>> resolve_bot_target(const std::string& session,
                                                            const std::optional<ProjectTarget>& target) override {
    // A target from a session that is not a bot's is an error. In all other cases the call
    // succeeds with an empty optional, even when a bot names a target.
    if (!tools::bot_id_of_session(session) && target) {
      return std::unexpected(std::string("Only bots can select a project target; use an existing Team parent."));
    }
    return std::optional<std::string>();
  }
  HostResult<bool> one_task_grant(const std::string&, const std::string&, const std::string&, bool) override {
    return false;
  }
  HostResult<TaskCommandOutput> run_task_command(const std::string&, const std::string&,
                                                 const std::vector<std::string>&) override {
    // Always fails, so a test can reach the refusal of a task command but not its output.
    return std::unexpected(std::string("Isolated task commands are available only in a bot's direct chat."));
  }
  HostResult<void> check_worker_host_access(const std::string&, const std::string&, const std::string&, bool,
                                            bool) override {
    return {};
  }
  void release_one_task_worker(const std::string&) override {}
  bool agent_hooks_on_here(HarnessId agent) override { return hooks_on.at(agent); }
  HostResult<bool> agent_hooks_on(const std::string&, HarnessId agent) override { return hooks_on.at(agent); }
  HostResult<PromptArgument> prepare_prompt(const std::string&, const std::string& prompt) override {
    auto path = store_prompt_file(prompt);
    // Dereferenced without a check because store_prompt_file in this class always succeeds.
    return prompt_argument(*path, prompt);
  }
  // Fails for an unknown id or a set refusal, and otherwise records the text. It does not look at
  // alive, so a closed terminal still accepts input.
  HostResult<void> send_terminal_input(const std::string& id, const std::string& text) override {
    std::lock_guard lock(mutex);
    auto found = terminals.find(id);
    if (found == terminals.end()) return std::unexpected("terminal not found: " + id);
    if (found->second.refused_input) return std::unexpected(*found->second.refused_input);
    found->second.typed.push_back(text);
    return {};
  }
  HostResult<std::string> land_worker(const std::string& worker, const std::string& team) override {
    std::lock_guard lock(mutex);
    landed.emplace_back(worker, team);
    return land_answer;
  }
  HostResult<std::string> create_worker_terminal(const std::string& member_id, const std::string& worktree,
                                                 const std::string& command) override {
    std::lock_guard lock(mutex);
    if (create_failure) return std::unexpected(*create_failure);
    // Ids follow the size of the map, which no method here shrinks. With one terminal already
    // opened by the test, the first worker is "term-2".
    const std::string id = fmt::format("term-{}", terminals.size() + 1);
    terminals[id] = FakeTerminal{member_id, worktree, command};
    return id;
  }
  HostResult<std::string> create_one_task_worker_terminal(const std::string&, const std::string& member_id,
                                                          const std::string& worktree,
                                                          const std::string& command) override {
    // The session is dropped, so a one-task worker looks like any other in the records.
    return create_worker_terminal(member_id, worktree, command);
  }
  /// A terminal the test opens itself, as a person would (an orchestrator's).
  std::string open_terminal(const std::string& id, std::optional<AgentStatus> status = AgentStatus::Idle) {
    std::lock_guard lock(mutex);
    // Opening an id that exists replaces its record, including what was typed.
    terminals[id] = FakeTerminal{{}, {}, {}, true, status};
    return id;
  }
  bool terminal_alive(const std::string& id) override {
    std::lock_guard lock(mutex);
    auto found = terminals.find(id);
    return found != terminals.end() && found->second.alive;
  }
  std::optional<AgentStatus> terminal_agent_status(const std::string& id) override {
    std::lock_guard lock(mutex);
    auto found = terminals.find(id);
    return found == terminals.end() ? std::nullopt : found->second.status;
  }
  bool terminal_agent_left(const std::string& id) override {
    std::lock_guard lock(mutex);
    auto found = terminals.find(id);
    return found != terminals.end() && found->second.agent_left;
  }
  // The order of the checks sets the answer: an unknown id or another worktree gives kNone even
  // for a dead terminal, then a dead one gives kStopped whatever its last status was. Only a live
  // terminal in the right worktree gives its status as a number.
  std::uint8_t terminal_status_in_worktree(const std::string& id, const std::string& worktree) override {
    std::lock_guard lock(mutex);
    auto found = terminals.find(id);
    if (found == terminals.end() || found->second.worktree != worktree) return terminal_code::kNone;
    if (!found->second.alive) return terminal_code::kStopped;
    if (!found->second.status) return terminal_code::kNoAgentStatus;
    return static_cast<std::uint8_t>(*found->second.status);
  }
  HostResult<TurnBaseline> read_worktree_state(const std::string&) override {
    // No worktree state exists here, so code under test takes its path for a baseline that cannot
    // be read.
    return std::unexpected(std::string("not a worktree"));
  }
  HostResult<TurnChanges> worktree_turn_changes(const std::string&, const TurnBaseline&, std::int64_t, std::int64_t,
                                                bool) override {
    return std::unexpected(std::string("not a worktree"));
  }
  HostResult<std::string> terminal_text(const std::string& id) override {
    std::lock_guard lock(mutex);
    auto found = terminals.find(id);
    if (found == terminals.end()) return std::unexpected("terminal not found: " + id);
    return found->second.screen;
  }
  void close_worker_terminal_quietly(const std::string& id) override { (void)close_worker_terminal(id); }
  // Every call is recorded and succeeds, even for an unknown id or a second close, so closed may
  // hold an id twice.
  HostResult<void> close_worker_terminal(const std::string& id) override {
    std::lock_guard lock(mutex);
    closed.push_back(id);
    if (auto found = terminals.find(id); found != terminals.end()) found->second.alive = false;
    return {};
  }
  void wake_session(const std::string& session) override {
    std::lock_guard lock(mutex);
    woken.push_back(session);
  }
  void emit_team_changed() override {
    std::lock_guard lock(mutex);
    // Counts the events and keeps no content; a test compares the number before and after an
    // action.
    ++team_changes;
  }
  void deliver_opencode_prompt(const std::string&, const std::string&, bool) override {}
  // Needs a known, live terminal without a draft whose status is Done or Idle. An empty status
  // equals neither, so it is not ready. The flag agent_left is not considered.
  bool terminal_ready_for_input(const std::string& id) override {
    std::lock_guard lock(mutex);
    auto found = terminals.find(id);
    if (found == terminals.end() || !found->second.alive || found->second.draft) return false;
    return found->second.status == AgentStatus::Done || found->second.status == AgentStatus::Idle;
  }
  // Shares the path of send_terminal_input, so both kinds of input land in typed in call order and
  // obey the same refusal.
  HostResult<void> type_into_terminal(const std::string& id, const std::string& text) override {
    return send_terminal_input(id, text);
  }
};

}  // namespace tarn::orchestration::testing_support
