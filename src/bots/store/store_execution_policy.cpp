/*
 * Translates between the Team's policy interface and the store's policy functions, which are
 * called anew with the bots root on each question. It keeps no answers itself, and errors pass
 * through unchanged.
 */
#include "bots/store/store_execution_policy.hpp"

#include "bots/store/execution_policy.hpp"

namespace tarn::bots {

std::expected<team::ExecutionPolicy::Mode, std::string> StoreExecutionPolicy::execution_mode_of(
    const std::string& bot_id) const {
  auto mode = bots::execution_mode_of(bots_root_, bot_id);
  if (!mode) return std::unexpected(std::move(mode.error()));
  // Any mode other than Worktree is reported as Legacy.
  return *mode == ExecutionMode::Worktree ? Mode::Worktree : Mode::Legacy;
}

std::expected<team::ExecutionPolicy::Access, std::string> StoreExecutionPolicy::task_host_access(
    const std::string& bot_id, const AccessRecord& record, const std::optional<std::string>& work_item_id,
    bool use_up) {
  // The values are matched by position, so their order must follow OnceGrant.
  const OnceGrant grant{record.host_id, record.session, record.member_id, record.worktree};
  auto access = host_access(bots_root_, bot_id, grant, work_item_id, use_up);
  if (!access) return std::unexpected(std::move(access.error()));
  switch (*access) {
    case HostAccess::AlwaysHost: return Access::Standing;
    case HostAccess::OneTask: return Access::OneTask;
    // Leaves the switch for the shared None answer below.
    case HostAccess::NotIsolated: break;
  }
  return Access::None;
}

}  // namespace tarn::bots
