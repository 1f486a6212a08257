#pragma once
// The `get_plan_usage` command: the footer's plan limits.

#include <expected>
#include <vector>

#include "config/config_store.hpp"
#include "error/ipc_error.hpp"
#include "ipc/command.hpp"
#include "ipc/command_entry.hpp"
#include "usage/plan_usage.hpp"
#include "usage/plan_usage_service.hpp"

namespace tarn::usage {

/// The records the settings' `usage` section asks for; nothing is read
/// while `visible` is off. Runs on the blocking pool.
std::expected<std::vector<PlanUsage>, error::IpcError> get_plan_usage(bool force, ipc::State<PlanUsageService> service,
                                                                    ipc::State<config::ConfigStore> settings);

/// The command list entry of `get_plan_usage`.
extern const ipc::CommandEntry kGetPlanUsageCommand;

}  // namespace tarn::usage
