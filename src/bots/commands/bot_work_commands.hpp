#pragma once
// The read-only views of the work a bot delegated: the workers it started
// and the work items it handed out, with their status and reports.

#include <optional>
#include <vector>

#include "bots/commands/bot_work_records.hpp"
#include "ipc/command_entry.hpp"
#include "orchestration/orchestration_host.hpp"
#include "team/team_work.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsWorkersCommand;
extern const ipc::CommandEntry kBotsWorkCommand;

/// The status of a work item from its stored states and, for a live item, the
/// terminal code the host reports for its session in its execution worktree.
BotWorkStatus work_status(const team::BotWorkRow& row, std::optional<std::uint8_t> terminal);

}  // namespace tarn::bots
