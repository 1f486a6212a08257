/*
 * Answers the footer's poll by taking the `usage` section from the current settings snapshot and
 * passing its provider list to the shared service, which chooses between kept and new readings.
 */
#include "usage/usage_commands.hpp"

#include "config/app_config.hpp"

namespace tarn::usage {

std::expected<std::vector<PlanUsage>, error::IpcError> get_plan_usage(bool force, ipc::State<PlanUsageService> service,
                                                                    ipc::State<config::ConfigStore> settings) {
  // Read on every call, so an edit counts at the next poll.
  const config::UsageConfig usage = settings->snapshot_config().usage;
  // Comes before the service call, so `force` cannot start a program while the limits are hidden.
  if (!usage.visible) return std::vector<PlanUsage>{};
  return service->read_plan_usage(usage.providers, force);
}

constinit const ipc::CommandEntry kGetPlanUsageCommand = ipc::command<&get_plan_usage>(
    {.name = "get_plan_usage",
     .args = {"force"},
     .run = ipc::RunMode::Blocking,
     .doc = "The plan limits the settings ask for. Nothing is read while the footer's limits are off.\n"
            "`force` skips the cache: used on refresh."});

}  // namespace tarn::usage
