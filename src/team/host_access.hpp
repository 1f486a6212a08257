#pragma once
// The Team's side of one-time host access for a bot's tasks: which host a
// worktree runs on, which pending task a grant is for, and whether a worker
// runs under a one-task grant. The bots' execution policy decides the grants
// themselves; until bots are stored no bot has a policy entry.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "team/team_service.hpp"

namespace tarn::team {

inline constexpr std::string_view kLocalHost = "local";

/// What the owner changes in a bot's host grants.
enum class HostGrantChange { Allow, AllowTask, Revoke, RevokeTask };

/// A grant for one task: its work item, host, source conversation, member and worktree.
struct TaskGrant {
  std::string work_item_id;
  std::string host_id;
  std::string origin;
  std::string member_id;
  std::string execution_worktree;
  friend bool operator==(const TaskGrant&, const TaskGrant&) = default;
};

/// The bots' execution policy as host access asks it.
class ExecutionPolicy {
 public:
  enum class Mode { Legacy, Worktree };
  enum class Access { None, Standing, OneTask };
  struct AccessRecord {
    std::string host_id;
    std::string session;
    std::string member_id;
    std::string worktree;
  };
  virtual ~ExecutionPolicy() = default;
  /// The bot's mode; Legacy when it has no entry; the policy file's failure as text.
  virtual std::expected<Mode, std::string> execution_mode_of(const std::string& bot_id) const = 0;
  /// The access the record has; with `use_up` a one-task grant is removed as it is used.
  virtual std::expected<Access, std::string> task_host_access(const std::string& bot_id, const AccessRecord& record,
                                                              const std::optional<std::string>& work_item_id,
                                                              bool use_up) = 0;
};

/// The host id of an SSH worktree's checkout, or the registry's message.
using SshCheckoutHost = std::function<std::expected<std::string, std::string>(std::string_view worktree)>;

namespace team_work {

/// "local" for a worktree that is not an SSH worktree identifier, else its checkout's host.
std::expected<std::string, std::string> worktree_host(std::string_view worktree, const SshCheckoutHost& ssh_host);

/// The task grant a host-grant change carries (none for Allow and Revoke), or
/// the refusal the owner reads ("The selected task is no longer pending." ...).
std::expected<std::optional<TaskGrant>, std::string> task_grant_for(TeamService& team, const std::string& bot_id,
                                                                    HostGrantChange change, const std::string& host_id,
                                                                    const std::optional<std::string>& task_id,
                                                                    const SshCheckoutHost& ssh_host);

/// Whether a worker of the bot whose session is `session` runs under a
/// one-task grant (false without a policy, for Legacy bots and for standing
/// grants); with `use_up` the grant is used up. Failures are messages.
std::expected<bool, std::string> one_task_grant(TeamService& team, ExecutionPolicy* policy,
                                                const SshCheckoutHost& ssh_host, const std::string& session,
                                                const std::string& member_id, const std::string& worktree,
                                                bool use_up);

}  // namespace team_work
}  // namespace tarn::team
