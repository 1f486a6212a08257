/*
 * Carries out the orchestration's requests against the running application: worktrees, prompt
 * files, launch lines, worker terminals, turn changes and bot permissions. Work on a worktree
 * first settles whether it is an SSH one, then goes over that host's connection or to the local
 * git and workspace code. Sessions that are bot keys are passed to the bot seam; others are
 * answered here. Services are looked up in the application state when needed and may be absent.
 * Workers under a one-task grant are also kept in a mutex-guarded map that their start, access
 * check, release and close share.
 */
#include "orchestration/host.hpp"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "core/agents/hook_hub.hpp"
#include "base/events.hpp"
#include "config/config_store.hpp"
#include "core/agents/hook_install.hpp"
#include "core/agents/hook_targets.hpp"
#include "core/changes/worker_merge.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/prompt_file.hpp"
#include "orchestration/agent_wake.hpp"
#include "orchestration/one_task_host.hpp"
#include "orchestration/session_keys.hpp"
#include "remote/checkouts.hpp"
#include "remote/remote_projects.hpp"
#include "remote_wire/answers.hpp"
#include "remote/remote_request.hpp"
#include "remote/worktree_targets.hpp"
#include "team/team_events.hpp"
#include "terminal/launch_line.hpp"
#include "terminal/terminal_manager.hpp"
#include "terminal/text_delivery.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/workspace_events.hpp"
#include "workspace/workspace_service.hpp"
#include "workspace/worktree_commands.hpp"
#include "workspace/worktree_target.hpp"

namespace tarn::orchestration {
namespace {

constexpr std::string_view kLogTarget = "tarn_ide_lib::orchestration::host";
constexpr std::string_view kNoSsh = "SSH worktrees are unavailable.";
using workspace::worktree_target::is_ssh_worktree;

// Requests that need a bot are refused, while notices are accepted and dropped. one_task_worker
// reports success, so create_one_task_worker_terminal can still go on to start its terminal.
class NoBots final : public BotSeam {
 public:
  // Without a bot store no bot has a folder, so none has access to anything.
  HostResult<void> check_project_access(const std::string&, const std::string&) override {
    return std::unexpected(std::string(kBotNoProjectAccess));
  }
  HostResult<std::optional<std::string>> resolve_target(const std::string&, const std::optional<ProjectTarget>&) override {
    return std::unexpected(std::string("That bot does not exist."));
  }
  HostResult<bool> one_task_grant(const std::string&, const std::string&, const std::string&, bool) override {
    return false;
  }
  HostResult<TaskCommandOutput> run_task_command(const std::string&, const std::string&,
                                                 const std::vector<std::string>&) override {
    return std::unexpected(std::string("Choose Worktree only in the bot's execution settings first."));
  }
  void wake(const std::string&) override {}
  HostResult<void> one_task_worker(const std::string&, bool) override { return {}; }
};

// A missing manager and an unknown id both give an empty result, so callers treat them alike.
std::optional<terminal::TerminalInfo> info_of(AppHandle& app, const std::string& id) {
  auto manager = app.state.try_get<terminal::TerminalManager>();
  if (!manager) return std::nullopt;
  auto info = manager->session_info(id);
  return info ? std::optional(std::move(*info)) : std::nullopt;
}

std::shared_ptr<terminal::TerminalManager> manager_of(AppHandle& app) {
  return app.state.try_get<terminal::TerminalManager>();
}

namespace sc = remote::server_connection;

// The SSH worktree behind `worktree`; none for a local one; the lookup's text otherwise.
HostResult<std::optional<remote::SshWorktree>> ssh_worktree_of(AppHandle& app, const std::string& worktree) {
  // Local worktrees return before the remote state is looked up, so local work does not depend on
  // SSH being available.
  if (!is_ssh_worktree(worktree)) return std::optional<remote::SshWorktree>();
  auto state = app.state.try_get<remote::RemoteState>();
  auto target = remote::resolve_worktree_target(state.get(), worktree, kNoSsh);
  if (!target) return std::unexpected(std::move(target.error()));
  if (auto* ssh = std::get_if<remote::SshWorktree>(&*target)) return std::optional(std::move(*ssh));
  return std::optional<remote::SshWorktree>();
}

// One operation on the worktree's host, its answer read as `T`. A `queued`
// one waits in line on a busy link instead of being refused: a turn's
// baseline or changes refused are lost for good.
template <typename T>
HostResult<T> on_host(const remote::SshWorktree& target, remote_wire::Operation operation, bool queued = false) {
  remote_wire::Request request{remote_wire::request::Worktree{target.checkout.checkout, std::move(operation)}};
  auto answer =
      queued ? sc::call_queued<T>(*target.slot, std::move(request)) : sc::call<T>(*target.slot, std::move(request));
  // The connection error becomes plain text here, because HostResult carries its errors as
  // strings.
  if (!answer) return std::unexpected(sc::fmt_connection_error(answer.error()));
  return std::move(*answer);
}

// The registered project whose main worktree or listed worktrees hold `worktree`.
std::optional<workspace::Repo> project_holding(workspace::WorkspaceService& service, const std::string& worktree) {
  // Main worktrees are compared first because their paths are already in the project list;
  // worktrees are listed project by project only when none matches. With projects at /a and /b,
  // "/b" is found without listing anything. Paths must be equal as text, so a folder inside a
  // worktree does not match.
  auto projects = workspace::workspace_commands::list_projects(service);
  if (!projects) return std::nullopt;
  for (const auto& project : *projects) {
    if (project.path == worktree) return project;
  }
  for (const auto& project : *projects) {
    auto worktrees = workspace::workspace_commands::list_project_worktrees(service, project.id);
    // A project whose worktrees cannot be listed is skipped, so it does not hide a match in a
    // later one.
    if (!worktrees) continue;
    for (const auto& listed : *worktrees) {
      if (listed.path == worktree) return project;
    }
  }
  return std::nullopt;
}

// The project the sidebar lists an SSH checkout under: the local project it is linked to, else its SSH project.
std::string project_of_checkout(AppHandle& app, const remote::RemoteWorkspace& checkout) {
  auto service = app.state.try_get<workspace::WorkspaceService>();
  // The link counts only while its project is still registered. A missing service, a failed
  // listing or a removed project falls through to the SSH project id.
  if (checkout.linked_repo_id && service) {
    if (auto projects = workspace::workspace_commands::list_projects(*service)) {
      for (const auto& project : *projects) {
        if (project.id == *checkout.linked_repo_id) return project.id;
      }
    }
  }
  return remote::ssh_project_id(checkout);
}

// The UI did not ask for this worktree, so it reads the project's worktrees again.
void tell_worktree_created(AppHandle& app, const std::string& project_id, const std::string& worktree) {
  if (auto told = events::emit_json(app, workspace::WorktreeCreated::kEventName,
                                    tarn_core::json::to_json(workspace::WorktreeCreated{project_id}));
      !told) {
    // The worktree already exists at this point, so a lost event is only printed and the caller
    // still gets its worktree.
    std::fprintf(stderr, "tarn: could not tell the screen that %s has worktree %s: %s\n", project_id.c_str(),
                 worktree.c_str(), told.error().c_str());
  }
}

}  // namespace

std::shared_ptr<BotSeam> no_bots() { return std::make_shared<NoBots>(); }

AppOrchestrationHost::AppOrchestrationHost(AppHandle app, std::shared_ptr<BotSeam> bots)
    : app_(app), bots_(std::move(bots)) {}

OrchestrationSettings AppOrchestrationHost::orchestration_settings() {
  auto store = app_.state.try_get<config::ConfigStore>();
  // Without a config store the settings are default-constructed. Otherwise a snapshot is taken on
  // each call, and nothing is cached here.
  if (!store) return {};
  const auto settings = store->snapshot_config().orchestration;
  return {settings.enabled, settings.release_finished_workers};
}

// The team's worktree decides where the new one goes: on the same SSH host, or in the same local
// project. The result is an SSH worktree id in the first case and a path in the second, and the
// other methods here take either form as their worktree.
HostResult<std::string> AppOrchestrationHost::create_task_worktree(const std::string& team_worktree,
                                                                   const std::string& branch) {
  auto ssh = ssh_worktree_of(app_, team_worktree);
  if (!ssh) return std::unexpected(ssh.error());
  if (*ssh) {
    auto state = app_.state.try_get<remote::RemoteState>();
    auto saved = remote::create_worker_worktree(*state, (*ssh)->host, (*ssh)->checkout, branch);
    if (!saved) return std::unexpected(std::move(saved.error()));
    const std::string worktree = remote::ssh_worktree_id(saved->id);
    tell_worktree_created(app_, project_of_checkout(app_, *saved), worktree);
    return worktree;
  }
  auto service = app_.state.try_get<workspace::WorkspaceService>();
  if (!service) return std::unexpected(std::string("Tarn does not know the project this agent works in"));
  // Local creation works by project id, so the path has to be traced back to its project first. A
  // worktree that no registered project holds is refused before anything is created.
  auto project = project_holding(*service, team_worktree);
  if (!project) return std::unexpected(std::string("Tarn does not know the project this agent works in"));
  auto created = workspace::workspace_commands::create_project_worktree(*service, project->id, branch, std::nullopt,
                                                                         service->worktrees_folder());
  if (!created) return std::unexpected(error::display_text(created.error()));
  tell_worktree_created(app_, project->id, created->path);
  return created->path;
}

// Writes on this machine only. For an SSH worktree, prepare_prompt has the host write the file
// instead.
HostResult<std::string> AppOrchestrationHost::store_prompt_file(const std::string& prompt) {
  auto written = tarn_core::file_image::write_prompt_file(prompt);
  if (!written) return std::unexpected(written.error().message());
  return written->string();
}

PromptArgument AppOrchestrationHost::prompt_argument(const std::string& path, const std::string& prompt) {
  auto store = app_.state.try_get<config::ConfigStore>();
  std::optional<std::string> shell = store ? store->snapshot_config().terminal.shell : std::nullopt;
  // An empty shell setting counts as unset, so agent_prompt_argument sees no shell in both cases.
  if (shell && shell->empty()) shell.reset();
  return agent_prompt_argument(shell, path, prompt);
}

std::string AppOrchestrationHost::agent_start_command(const std::string& worktree, HarnessId agent,
                                                      bool skip_permissions, std::optional<AgentEffort> effort) {
  auto store = app_.state.try_get<config::ConfigStore>();
  config::AgentsConfig agents = store ? store->snapshot_config().agents : config::AgentsConfig{};
  // An SSH host runs its own settings, not this machine's extra arguments.
  if (is_ssh_worktree(worktree)) agents.launch_arguments = {};
  // Either source is enough: with Yolo configured, a caller passing false for skip_permissions
  // still gets a launch line that skips them. For SSH worktrees only the extra arguments were
  // dropped above; the launch mode still comes from this machine's settings.
  return terminal::build_launch_line(agent, skip_permissions || agents.launch_mode == config::LaunchMode::Yolo,
                                     agents.launch_arguments, effort);
}

HostResult<void> AppOrchestrationHost::check_project_access(const std::string& session, const std::string& worktree) {
  // Project grants concern bots only, so other sessions pass without the seam being asked.
  if (!tools::bot_id_of_session(session)) return {};
  return bots_->check_project_access(session, worktree);
}

HostResult<std::optional<std::string>> AppOrchestrationHost::resolve_bot_target(
    const std::string& session, const std::optional<ProjectTarget>& target) {
  if (!tools::bot_id_of_session(session)) {
    // A session that is no bot's may not name a target at all. Leaving it out is fine and gives an
    // empty optional, which is success without a chosen worktree.
    if (target) return std::unexpected(std::string("Only bots can select a project target; use an existing Team parent."));
    return std::optional<std::string>();
  }
  return bots_->resolve_target(session, target);
}

HostResult<bool> AppOrchestrationHost::one_task_grant(const std::string& session, const std::string& member_id,
                                                      const std::string& worktree, bool use_up) {
  // Only bots can hold a grant, so other sessions get a plain false rather than an error, whatever
  // use_up says.
  if (!tools::bot_id_of_session(session)) return false;
  return bots_->one_task_grant(session, member_id, worktree, use_up);
}

HostResult<TaskCommandOutput> AppOrchestrationHost::run_task_command(const std::string& session,
                                                                     const std::string& worktree,
                                                                     const std::vector<std::string>& argv) {
  // Both refusals come before the seam is called, so no command has started when one is returned.
  // The key must parse as a bot's and carry no channel, which leaves the direct chat.
  const auto ref = parse_bot_session_key(session);
  if (!ref || ref->channel) {
    return std::unexpected(std::string("Isolated task commands are available only in a bot's direct chat."));
  }
  if (is_ssh_worktree(worktree)) {
    return std::unexpected(std::string("Isolated commands require a local Linux worktree; no SSH command was started."));
  }
  return bots_->run_task_command(session, worktree, argv);
}

// A terminal recorded as a one-task worker stays bound to the session and the task it was started
// for. If "t1" was recorded for session "s1", then "s1" may reach it while that task runs; a new
// task, a finished task or session "s2" is refused.
HostResult<void> AppOrchestrationHost::check_worker_host_access(const std::string& session,
                                                                const std::string& worktree,
                                                                const std::string& terminal, bool new_task,
                                                                bool task_running) {
  {
    // The lock covers only the map lookup. It is let go before the bot seam is asked below, so
    // that call cannot hold up other users of the map.
    std::lock_guard lock(one_task_mutex_);
    if (auto found = one_task_workers_.find(terminal); found != one_task_workers_.end()) {
      if (new_task || !task_running || found->second != session) {
        return std::unexpected(std::string("The worker's host access applies only to its original task."));
      }
      return {};
    }
  }
  // A terminal outside the map is judged by the session's own standing: an error from the bot seam
  // becomes the refusal, and a session that is no bot's passes without asking it.
  if (auto grant = one_task_grant(session, std::string(), worktree, false); !grant) {
    return std::unexpected(grant.error());
  }
  return {};
}

void AppOrchestrationHost::release_one_task_worker(const std::string& terminal) {
  // The erase decides who does the closing. A second release, or one after close_worker_terminal
  // has taken the entry out, finds nothing and returns, so the detached close is requested once
  // per entry.
  bool was_there;
  {
    std::lock_guard lock(one_task_mutex_);
    was_there = one_task_workers_.erase(terminal) > 0;
  }
  if (!was_there) return;
  // The registry keeps the id until the close succeeds, so a failed one is retried at the next start.
  host::close_expired_worker_detached(app_, terminal);
}

bool AppOrchestrationHost::agent_hooks_on_here(HarnessId agent) {
  auto targets = app_.state.try_get<tarn_core::agents::HookTargets>();
  if (!targets) return false;
  // Only the Installed state counts as on; any other state, like missing hook targets, reads as
  // off.
  return tarn_core::agents::hook_install::harness_hook_status(*targets, agent).state ==
         tarn_core::agents::HookInstallState::Installed;
}

// For a local worktree this only reads the hook status. For an SSH one it also acts, since
// EnsureAgent is sent to the host; the answer is then true or an error, never false.
HostResult<bool> AppOrchestrationHost::agent_hooks_on(const std::string& worktree, HarnessId agent) {
  auto ssh = ssh_worktree_of(app_, worktree);
  if (!ssh) return std::unexpected(ssh.error());
  if (!*ssh) return agent_hooks_on_here(agent);
  // The host's server puts the hooks in place where the agent runs.
  if (auto ready = sc::call_unit(*(*ssh)->slot, remote_wire::Request{remote_wire::request::EnsureAgent{agent}}); !ready) {
    return std::unexpected(sc::fmt_connection_error(ready.error()));
  }
  return true;
}

HostResult<PromptArgument> AppOrchestrationHost::prepare_prompt(const std::string& worktree,
                                                                const std::string& prompt) {
  auto ssh = ssh_worktree_of(app_, worktree);
  if (!ssh) return std::unexpected(ssh.error());
  if (*ssh) {
    // The host decides both the file and the shell that reads it.
    auto prepared = sc::call<remote_wire::PreparedPrompt>(
        *(*ssh)->slot, remote_wire::Request{remote_wire::request::PreparePrompt{prompt}});
    if (!prepared) return std::unexpected(sc::fmt_connection_error(prepared.error()));
    return agent_prompt_argument(prepared->shell, prepared->path, prompt);
  }
  // The file is written before the argument is built, so a failed write returns here and no launch
  // line names a missing file.
  auto path = store_prompt_file(prompt);
  if (!path) return std::unexpected(path.error());
  return prompt_argument(*path, prompt);
}

HostResult<void> AppOrchestrationHost::send_terminal_input(const std::string& terminal, const std::string& text) {
  auto manager = manager_of(app_);
  // A missing manager is reported in the same words as an unknown terminal, so callers have one
  // case to handle.
  if (!manager) return std::unexpected(terminal::TerminalError::not_found(terminal).message());
  if (auto sent = terminal::send_agent_line(*manager, terminal, text); !sent) {
    return std::unexpected(sent.error().message());
  }
  return {};
}

// Both worktrees must be local, or both on the same SSH host. With the worker on host "a" and the
// team on host "b", or one of them local, the landing is refused and nothing is changed.
HostResult<std::string> AppOrchestrationHost::land_worker(const std::string& worker_worktree,
                                                          const std::string& team_worktree) {
  const std::string between_hosts =
      "Land the worker on its own host and repository first. Tarn will not copy changes between hosts.";
  // One SSH side is enough to leave the local merge, which works on paths of this machine.
  if (is_ssh_worktree(worker_worktree) || is_ssh_worktree(team_worktree)) {
    auto worker = ssh_worktree_of(app_, worker_worktree);
    if (!worker) return std::unexpected(worker.error());
    auto team = ssh_worktree_of(app_, team_worktree);
    if (!team) return std::unexpected(team.error());
    if (!*worker || !*team || (*worker)->host.id != (*team)->host.id) return std::unexpected(between_hosts);
    // The operation runs in the team's checkout and names the worker's, so the host does the whole
    // merge itself.
    return on_host<std::string>(**team, remote_wire::operation::Land{(*worker)->checkout.checkout});
  }
  auto merged = tarn_core::changes::merge_worker_into_team(worker_worktree, team_worktree);
  if (!merged) return std::unexpected(merged.error().message());
  return std::move(*merged);
}

HostResult<std::string> AppOrchestrationHost::create_worker_terminal(const std::string& member_id,
                                                                     const std::string& worktree,
                                                                     const std::string& command) {
  auto manager = manager_of(app_);
  if (!manager) return std::unexpected(std::string("the terminals are not ready"));
  auto created = manager->create_terminal(worktree, command, terminal::kProgrammaticCols, terminal::kProgrammaticRows,
                                          terminal::MemberBinding::member(member_id));
  if (!created) return std::unexpected(created.error().message());
  return created->id;
}

// The order matters: make the id, record it with the bots, put it in the map, then start the
// session. If recording fails, nothing has been started or mapped yet.
HostResult<std::string> AppOrchestrationHost::create_one_task_worker_terminal(const std::string& session,
                                                                              const std::string& member_id,
                                                                              const std::string& worktree,
                                                                              const std::string& command) {
  auto manager = manager_of(app_);
  if (!manager) return std::unexpected(std::string("the terminals are not ready"));
  const std::string id = terminal::new_session_id();
  // Recorded first: a worker the registry does not list would be restored after a crash.
  if (auto recorded = bots_->one_task_worker(id, true); !recorded) return std::unexpected(recorded.error());
  {
    std::lock_guard lock(one_task_mutex_);
    // The entry is in place before the session starts, so check_worker_host_access applies the
    // one-task rule from the terminal's first moment.
    one_task_workers_[id] = session;
  }
  auto created = manager->create_session(id, worktree, command, terminal::kProgrammaticCols, terminal::kProgrammaticRows,
                                         terminal::MemberBinding::member(member_id));
  if (!created) {
    // Takes the map entry back out and hands the id to the detached close, since the registry
    // already lists it.
    release_one_task_worker(id);
    return std::unexpected(created.error().message());
  }
  return id;
}

// A stopped SSH terminal that can be restored still counts as alive, because a lost link need not
// mean that the agent ended. A local terminal in the same state counts as gone.
bool AppOrchestrationHost::terminal_alive(const std::string& terminal) {
  const auto info = info_of(app_, terminal);
  if (!info) return false;
  return info->running || (info->restorable && is_ssh_worktree(info->worktree_path));
}

std::optional<AgentStatus> AppOrchestrationHost::terminal_agent_status(const std::string& terminal) {
  const auto info = info_of(app_, terminal);
  // Empty means either an unknown terminal or one without an agent status;
  // terminal_status_in_worktree tells the two apart.
  return info ? info->agent_status : std::nullopt;
}

bool AppOrchestrationHost::terminal_agent_left(const std::string& terminal) {
  auto manager = manager_of(app_);
  return manager && terminal::agent_left_for_shell(*manager, terminal);
}

// Packs the terminal's state into one byte: a running agent's status value, or a terminal_code for
// the rest. A terminal in another worktree reads as kNone, just like an unknown one. One that is
// not running but restorable gives kDisconnected on SSH and kStopped locally.
std::uint8_t AppOrchestrationHost::terminal_status_in_worktree(const std::string& terminal,
                                                               const std::string& worktree) {
  const auto info = info_of(app_, terminal);
  if (!info || info->worktree_path != worktree) return terminal_code::kNone;
  if (info->running) {
    return info->agent_status ? static_cast<std::uint8_t>(*info->agent_status) : terminal_code::kNoAgentStatus;
  }
  return info->restorable && is_ssh_worktree(worktree) ? terminal_code::kDisconnected : terminal_code::kStopped;
}

// Takes the baseline where the worktree lives. It belongs to that worktree and has to be handed
// back with it to worktree_turn_changes when the turn ends.
HostResult<TurnBaseline> AppOrchestrationHost::read_worktree_state(const std::string& worktree) {
  auto ssh = ssh_worktree_of(app_, worktree);
  if (!ssh) return std::unexpected(ssh.error());
  if (*ssh) return on_host<TurnBaseline>(**ssh, remote_wire::operation::BeginTurn{}, true);
  auto snapshot = tarn_core::changes::worktree_snapshot(worktree, {});
  if (!snapshot) return std::unexpected(snapshot.error().message());
  return std::move(*snapshot);
}

HostResult<TurnChanges> AppOrchestrationHost::worktree_turn_changes(const std::string& worktree,
                                                                    const TurnBaseline& baseline,
                                                                    std::int64_t started_at, std::int64_t now,
                                                                    bool shared) {
  auto ssh = ssh_worktree_of(app_, worktree);
  if (!ssh) return std::unexpected(ssh.error());
  if (*ssh) {
    // The baseline travels to the host with the request, so the comparison runs beside the files.
    // The times and the shared flag are passed on the same way as in the local case.
    return on_host<TurnChanges>(**ssh, remote_wire::operation::EndTurn{baseline, {started_at, now, shared}}, true);
  }
  auto changes = tarn_core::changes::end_turn_changes(worktree, baseline, {started_at, now, shared});
  if (!changes) return std::unexpected(changes.error().message());
  return std::move(*changes);
}

HostResult<std::string> AppOrchestrationHost::terminal_text(const std::string& terminal) {
  auto manager = manager_of(app_);
  if (!manager) return std::unexpected(terminal::TerminalError::not_found(terminal).message());
  auto text = terminal::terminal_screen_text(*manager, terminal);
  if (!text) return std::unexpected(text.error().message());
  return std::move(*text);
}

// For callers that cannot act on a failure: the error ends in the log as a warning.
void AppOrchestrationHost::close_worker_terminal_quietly(const std::string& terminal) {
  if (auto closed = close_worker_terminal(terminal); !closed) {
    tarn_core::log::warn(kLogTarget, "could not close worker {}: {}", terminal, closed.error());
  }
}

HostResult<void> AppOrchestrationHost::close_worker_terminal(const std::string& terminal) {
  bool one_task;
  {
    std::lock_guard lock(one_task_mutex_);
    // The entry goes first, so a later release_one_task_worker for this terminal does nothing.
    one_task = one_task_workers_.erase(terminal) > 0;
  }
  if (one_task) {
    if (auto cleared = bots_->one_task_worker(terminal, false); !cleared) {
      // A record that cannot be cleared is only logged, because the terminal must still be closed.
      tarn_core::log::warn(kLogTarget, "Could not clear an expired worker record: {}", cleared.error());
    }
  }
  auto manager = manager_of(app_);
  // Without a manager there is no terminal to close, which counts as success.
  if (!manager) return {};
  // Read before the close, since the session may no longer be found afterwards and the check below
  // needs its worktree. Without this information a failed close also counts as closed.
  const auto info = info_of(app_, terminal);
  if (auto closed = manager->close_and_report(terminal); !closed) {
    // A local terminal that could not be closed counts as closed.
    if (info && is_ssh_worktree(info->worktree_path)) return std::unexpected(closed.error().message());
  }
  return {};
}

void AppOrchestrationHost::wake_session(const std::string& session) {
  if (tools::bot_id_of_session(session)) {
    bots_->wake(session);
    return;
  }
  // Other sessions are woken through the agent wake service; when it is absent, nothing is noted.
  if (auto wake = app_.state.try_get<AgentWake>()) wake->note_reports(session);
}

void AppOrchestrationHost::emit_team_changed() { team::emit_team_changed(app_); }

void AppOrchestrationHost::deliver_opencode_prompt(const std::string& terminal, const std::string& text, bool) {
  auto manager = manager_of(app_);
  if (!manager) return;
  // OpenCode shows the prompt it was started with in its input; Enter sends it once it is there.
  const std::size_t seen = terminal::screen_text_count(terminal::terminal_screen_text(*manager, terminal).value_or(""), text);
  // Waiting on the screen could take a while, so it runs apart from the caller. The thread holds
  // its own shared pointer and copies of the strings, which keeps them alive after this method
  // returns.
  std::thread([manager, terminal, text, seen] { terminal::confirm_when_shown(*manager, terminal, text, seen + 1); })
      .detach();
}

// Ready means running, without a draft, and with an agent that is done or idle. A draft rules it
// out because typed text would join what is already in the input.
bool AppOrchestrationHost::terminal_ready_for_input(const std::string& terminal) {
  const auto info = info_of(app_, terminal);
  if (!info || !info->running) return false;
  if (auto wake = app_.state.try_get<AgentWake>(); wake && wake->has_draft(terminal)) return false;
  const auto status = terminal_agent_status(terminal);
  // An empty status equals neither value, so a terminal that has not reported one is not ready.
  return status == AgentStatus::Done || status == AgentStatus::Idle;
}

// Differs from send_terminal_input only in wrapping the text with wake_message first. Readiness is
// not checked here; callers ask terminal_ready_for_input for that.
HostResult<void> AppOrchestrationHost::type_into_terminal(const std::string& terminal, const std::string& text) {
  return send_terminal_input(terminal, agent_wake::wake_message(text));
}

}  // namespace tarn::orchestration
