/*
 * Reads and changes what a bot may execute: its mode, the hosts it may always use and exceptions
 * for single pending tasks. The commands are thin wrappers that take their services from the
 * application state, while read_execution_settings and change_host_grant hold the logic and take
 * those services as parameters. Both start by requiring the bot's folder. Reading joins the stored
 * policy with the bot's work in the team service; changing a grant checks the host and task before
 * the policy is written.
 */
#include "bots/commands/bot_execution_commands.hpp"

#include <algorithm>

#include "bots/commands/ssh_checkout_host.hpp"
#include "bots/isolation/isolated_run.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bots_root.hpp"
#include "ipc/command.hpp"
#include "remote/registry.hpp"
#include "remote/remote_state.hpp"
#include "remote/worktree_targets.hpp"
#include "team/host_access.hpp"
#include "team/team_error.hpp"
#include "team/team_service.hpp"

namespace tarn::bots {
namespace {

using Root = ipc::State<BotsRoot>;
using Team = ipc::State<team::TeamService>;
using Remote = ipc::State<remote::RemoteState>;

constexpr std::string_view kOpenInTarn = "Open the bot in Tarn to configure its execution permissions.";
constexpr std::string_view kUnregisteredHost = "Select a registered host.";

// Decides whether a host may receive a grant. The local host passes without a registry; with no
// remote state, nothing else does.
std::expected<void, std::string> check_registered_host(remote::RemoteState* remote, const std::string& host_id) {
  if (host_id == team::kLocalHost) return {};
  if (!remote) return std::unexpected(std::string(kUnregisteredHost));
  // Read afresh on each call, so a host removed in the meantime is refused. A registry that can't
  // be read is reported with its own error and not as an unregistered host.
  auto hosts = remote::registry::list_hosts(remote->registry);
  if (!hosts) return std::unexpected(remote::registry::fmt_registry_error(hosts.error()));
  if (std::ranges::none_of(*hosts, [&](const remote::RemoteHost& host) { return host.id == host_id; })) {
    return std::unexpected(std::string(kUnregisteredHost));
  }
  return {};
}

// True only for work whose origin parses as a bot session key and isn't a channel. Work with no
// origin, or one of another form, counts as not direct.
bool from_direct_chat(const team::BotWorkRow& item) {
  if (!item.origin) return false;
  const auto ref = bot_bridge::parse_bot_session_key(*item.origin);
  return ref && !ref->is_channel;
}

std::expected<ExecutionSettings, std::string> bots_execution_settings(Root root, Team team, Remote remote,
                                                                      std::string bot) {
  // The same probe an isolated run makes before its command: none, or why not.
  const auto probe = []() -> std::optional<std::string> {
    // Turns the result around: success becomes an empty optional and failure becomes its reason,
    // the form in which isolation_error is shown.
    auto probed = isolation::probe_isolation();
    return probed ? std::nullopt : std::optional<std::string>(std::move(probed.error()));
  };
  return read_execution_settings(root->path, *team, &*remote, bot, probe);
}

std::expected<void, std::string> bots_execution_set_mode(Root root, std::string bot, ExecutionMode mode) {
  // Checked here so that no mode is set for an id without a bot folder.
  if (auto folder = existing_bot_dir(root->path, bot); !folder) return std::unexpected(std::move(folder.error()));
  return set_mode(root->path, bot, mode);
}

std::expected<void, std::string> bots_execution_host_grant(Root root, Team team, Remote remote, std::string bot,
                                                           std::string host_id, HostGrantChange change,
                                                           std::optional<std::string> task_id) {
  // The remote state always exists on this path; the null case is for callers that use the
  // function directly.
  return change_host_grant(root->path, *team, &*remote, bot, host_id, change, task_id);
}

}  // namespace

// Any failure in the folder, mode, policy or work list ends the read. A task whose host can't be
// determined, or an isolation that doesn't work, is reported inside the settings instead, so the
// rest can still be shown.
std::expected<ExecutionSettings, std::string> read_execution_settings(
    const std::filesystem::path& root, team::TeamService& team, remote::RemoteState* remote, const std::string& bot,
    const std::function<std::optional<std::string>()>& probe) {
  if (auto folder = existing_bot_dir(root, bot); !folder) return std::unexpected(std::move(folder.error()));
  auto mode = execution_mode_of(root, bot);
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto entry = bot_policy_entry(root, bot);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto work = team.member_work(bot, std::nullopt);
  if (!work) return std::unexpected(team::team_error_message(work.error()));
  // The hosts are copied, not moved, because the same policy entry is consulted again for each
  // task below.
  ExecutionSettings settings{.mode = *mode, .isolation_error = std::nullopt, .always_hosts = entry->hosts, .tasks = {}};
  const auto ssh_host = checkout_host_of(remote);
  for (const auto& item : *work) {
    // Keeps current, pending work that came from a direct chat. Finished work, history and tasks
    // started in a channel are not offered for an exception.
    if (item.is_history || item.task_state != team::TaskState::Pending || !from_direct_chat(item)) continue;
    // access_granted tells whether the policy already has an exception for this task id.
    ExecutionTask task{.id = item.id,
                       .title = item.task,
                       .host_id = {},
                       .worktree = item.execution_worktree,
                       .access_granted = entry->granted_tasks.contains(item.id),
                       .host_error = std::nullopt};
    // Exactly one side is filled: either host_id, or host_error with host_id left empty. A single
    // unusable worktree thus doesn't hide the other tasks.
    if (auto host = team::team_work::worktree_host(item.execution_worktree, ssh_host)) {
      task.host_id = std::move(*host);
    } else {
      task.host_error = std::move(host.error());
    }
    settings.tasks.push_back(std::move(task));
  }
  // Runs last, so a read that fails earlier never starts the probe.
  settings.isolation_error = probe();
  return settings;
}

// A revocation returns early: it needs neither a registered host nor a task, and a task_id passed
// along with it is ignored. The steps after it apply to the remaining changes.
std::expected<void, std::string> change_host_grant(const std::filesystem::path& root, team::TeamService& team,
                                                   remote::RemoteState* remote, const std::string& bot,
                                                   const std::string& host_id, HostGrantChange change,
                                                   const std::optional<std::string>& task_id) {
  if (auto folder = existing_bot_dir(root, bot); !folder) return std::unexpected(std::move(folder.error()));
  // A host that is no longer registered can still be withdrawn.
  if (change == HostGrantChange::Revoke) return apply_host_grant(root, bot, host_id, change, std::nullopt);
  if (auto registered = check_registered_host(remote, host_id); !registered) return registered;
  // The result has two layers. An error means the grant is refused, while a success can still be
  // empty, meaning that no single task is involved.
  auto grant = team::team_work::task_grant_for(team, bot, change, host_id, task_id, checkout_host_of(remote));
  if (!grant) return std::unexpected(std::move(grant.error()));
  // Stays empty for a grant that isn't tied to a task, and apply_host_grant then receives the host
  // alone.
  std::optional<TaskException> task;
  if (*grant) {
    // The exception is stored under the work item's id, together with the host, origin, member and
    // worktree that task_grant_for returned. These come from the team service's answer and not
    // from the caller's arguments.
    task = TaskException{(*grant)->work_item_id,
                         OnceGrant{(*grant)->host_id, (*grant)->origin, (*grant)->member_id,
                                   (*grant)->execution_worktree}};
  }
  return apply_host_grant(root, bot, host_id, change, task);
}

using ipc::RunMode;

// Only the bot is sent by the caller; root, team and remote are filled in from the application
// state.
constinit const ipc::CommandEntry kBotsExecutionSettingsCommand = ipc::command<&bots_execution_settings>(
    {.name = "bots_execution_settings",
     .args = {"bot"},
     .run = RunMode::Blocking,
     .doc = "A bot's execution mode, whether isolated local commands run here, its host exceptions and the "
            "pending tasks that can take one.",
     .main_window_only = kOpenInTarn});
constinit const ipc::CommandEntry kBotsExecutionSetModeCommand = ipc::command<&bots_execution_set_mode>(
    {.name = "bots_execution_set_mode",
     .args = {"bot", "mode"},
     .run = RunMode::InPlace,
     .doc = "Switches a bot's execution mode; a change clears all its host exceptions.",
     .main_window_only = kOpenInTarn});
// The task_id may be absent, and is what separates an exception for one task from one for the host
// as a whole.
constinit const ipc::CommandEntry kBotsExecutionHostGrantCommand = ipc::command<&bots_execution_host_grant>(
    {.name = "bots_execution_host_grant",
     .args = {"bot", "host_id", "change", "task_id"},
     .run = RunMode::InPlace,
     .doc = "Adds or revokes one host exception of a bot, always for a host or for one pending task.",
     .main_window_only = kOpenInTarn});

}  // namespace tarn::bots
