/*
 * Finds the task behind a one-time grant and the host it runs on, and leaves the access decision
 * to the policy. Both larger functions scan the bot's work for a current row, skipping history,
 * and use worktree_host to get a host id from a worktree. Refusals and failures come back as text,
 * while nullopt and false are ordinary answers.
 */
#include "team/host_access.hpp"

#include "bots/model/bot_session_key.hpp"

namespace tarn::team::team_work {

std::expected<std::string, std::string> worktree_host(std::string_view worktree, const SshCheckoutHost& ssh_host) {
  if (!worktree.starts_with("tarn-ssh:")) return std::string(kLocalHost);
  // Calling an empty std::function would throw, so it becomes a message; local worktrees have
  // returned before this.
  if (!ssh_host) return std::unexpected(std::string("SSH hosts are not available in this build."));
  return ssh_host(worktree);
}

std::expected<std::optional<TaskGrant>, std::string> task_grant_for(TeamService& team, const std::string& bot_id,
                                                                    HostGrantChange change, const std::string& host_id,
                                                                    const std::optional<std::string>& task_id,
                                                                    const SshCheckoutHost& ssh_host) {
  if (change == HostGrantChange::Allow || change == HostGrantChange::Revoke) return std::nullopt;
  if (!task_id) return std::unexpected(std::string("Select a pending task."));
  auto work = team.member_work(bot_id, std::nullopt);
  if (!work) return std::unexpected(team_error_message(work.error()));
  const BotWorkRow* task = nullptr;
  for (const auto& item : *work) {
    if (!item.is_history && item.id == *task_id && item.task_state == TaskState::Pending) {
      // Points into work, which must stay alive and unchanged until the grant is built.
      task = &item;
      break;
    }
  }
  if (!task) return std::unexpected(std::string("The selected task is no longer pending."));
  // The work read leaves out an origin that is not a session key of this bot.
  if (!task->origin) return std::unexpected(std::string("This task has no source conversation."));
  const auto ref = bots::bot_bridge::parse_bot_session_key(*task->origin);
  if (!ref || ref->is_channel) {
    return std::unexpected(std::string("Only a task from a direct chat with this bot can use one-time host access."));
  }
  std::string host = host_id;
  // A new grant takes the host from the task's own worktree and ignores host_id. A revoke keeps
  // the host_id it was given, so it needs no SSH lookup.
  if (change == HostGrantChange::AllowTask) {
    auto found = worktree_host(task->execution_worktree, ssh_host);
    if (!found) return std::unexpected(found.error());
    host = std::move(*found);
  }
  return TaskGrant{task->id, std::move(host), *task->origin, task->member_id, task->execution_worktree};
}

std::expected<bool, std::string> one_task_grant(TeamService& team, ExecutionPolicy* policy,
                                                const SshCheckoutHost& ssh_host, const std::string& session,
                                                const std::string& member_id, const std::string& worktree,
                                                bool use_up) {
  const auto ref = bots::bot_bridge::parse_bot_session_key(session);
  if (!ref || !policy) return false;
  auto mode = policy->execution_mode_of(ref->bot_id);
  if (!mode) return std::unexpected(mode.error());
  // Legacy bots are answered before their work is read or the policy's task access is asked.
  if (*mode == ExecutionPolicy::Mode::Legacy) return false;
  auto work = team.member_work(ref->bot_id, session);
  if (!work) return std::unexpected(team_error_message(work.error()));
  // Stays empty when no current row has both this member and this worktree; the policy is asked
  // all the same.
  std::optional<std::string> work_item;
  for (const auto& item : *work) {
    if (!item.is_history && item.member_id == member_id && item.execution_worktree == worktree) {
      work_item = item.id;
      break;
    }
  }
  auto host = worktree_host(worktree, ssh_host);
  if (!host) return std::unexpected(host.error());
  // Asked last because use_up may remove the grant: an earlier failure, such as an unknown SSH
  // host, leaves it in place.
  auto access = policy->task_host_access(ref->bot_id, {*host, session, member_id, worktree}, work_item, use_up);
  if (!access) return std::unexpected(access.error());
  return *access == ExecutionPolicy::Access::OneTask;
}

}  // namespace tarn::team::team_work
