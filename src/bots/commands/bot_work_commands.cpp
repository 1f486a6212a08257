/*
 * Answers two read-only questions about the workers under a bot, joining stored team rows with
 * what the terminal host reports at that moment. One command filters the team snapshot down to
 * started members whose parent is a member of the bot; the other checks the bot and the optional
 * origin, fetches the work rows and turns each into an item. An item's status comes from a single
 * function in which stored states win over the terminal code. No result is kept between calls, so
 * two calls in a row can differ.
 */
#include "bots/commands/bot_work_commands.hpp"

#include <algorithm>
#include <expected>
#include <ranges>
#include <string>

#include "bots/commands/bot_command_error.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bots_root.hpp"
#include "error/ipc_error.hpp"
#include "ipc/command.hpp"
#include "orchestration/service.hpp"
#include "team/team_error.hpp"

namespace tarn::bots {
namespace {

using orchestration::OrchestrationService;
using team::DispatchState;
using team::TaskState;
using tarn_core::agents::AgentStatus;
namespace code = orchestration::terminal_code;

constexpr std::string_view kUnknownOrigin = "Unknown bot work origin";

error::IpcError team_failure(const team::TeamError& failure) {
  return error::IpcError{error::IpcErrorKind::Orchestration, team::team_error_message(failure)};
}

// A current item whose worker was started and still is in charge.
bool live(const team::BotWorkRow& row) {
  // The last test is what lets work_item dereference session_id without checking it again, so it
  // has to stay part of this condition.
  return !row.is_history && row.task_state != TaskState::Pending && row.dispatch_state == DispatchState::Running &&
         row.session_id.has_value();
}

// Used for terminal codes that do not say by themselves how the turn went. The first report
// flagged own_session decides: NoReport means the turn ended, while another kind, or no such
// report, gives Unknown.
BotWorkStatus after_turn(const team::BotWorkRow& row) {
  auto own = std::ranges::find_if(row.reports, [](const team::BotWorkReportRow& r) { return r.own_session; });
  return own != row.reports.end() && own->kind == team::TeamMessageKind::NoReport ? BotWorkStatus::TurnEnded
                                                                                  : BotWorkStatus::Unknown;
}

BotWorkItem work_item(team::BotWorkRow row, OrchestrationService& orchestration) {
  std::optional<std::uint8_t> terminal;
  // Must run before the initializer below moves execution_worktree out of the row. A row that is
  // not live leaves terminal empty.
  if (live(row)) terminal = orchestration.host().terminal_status_in_worktree(*row.session_id, row.execution_worktree);
  // Decides whether the item keeps its session id. A disconnected terminal passes, so its item
  // reads Disconnected and still has an id; kStopped, kNone or an empty code drops it.
  const bool open = terminal && *terminal != code::kNone && *terminal != code::kStopped;
  // Members are initialized in the order written, so work_status sees a row whose strings are
  // already moved from. That works because it reads only the states, two flags and the reports,
  // which is also why the reports are moved in the loop afterwards.
  BotWorkItem item{.id = std::move(row.id),
                   .member_id = std::move(row.member_id),
                   .role = std::move(row.role),
                   .task = std::move(row.task),
                   .acceptance = std::move(row.acceptance),
                   .team_worktree = std::move(row.team_worktree),
                   .execution_worktree = std::move(row.execution_worktree),
                   .session_id = open ? row.session_id : std::nullopt,
                   .origin = std::move(row.origin),
                   .status = work_status(row, terminal),
                   .depends_on = std::move(row.depends_on),
                   .reports = {}};
  for (auto& report : row.reports) {
    item.reports.push_back(BotWorkReport{.id = std::move(report.id),
                                         .kind = report.kind,
                                         .body = std::move(report.body),
                                         .created_at = report.created_at,
                                         .has_changes = report.has_changes});
  }
  return item;
}

std::expected<std::vector<WorkerRow>, error::IpcError> bots_workers(ipc::State<OrchestrationService> orchestration,
                                                                    std::string id) {
  auto snapshot = orchestration->team().snapshot();
  if (!snapshot) return std::unexpected(team_failure(snapshot.error()));
  // More than one member can carry the same bot id, so all are gathered first. An id without
  // members gives an empty list, not an error.
  std::vector<std::string> own;
  for (const auto& m : *snapshot) {
    if (m.kind == team::TeamMemberKind::Bot && m.bot_id == id) own.push_back(m.id);
  }
  std::vector<WorkerRow> rows;
  for (const auto& m : *snapshot | std::views::reverse) {
    if (!m.parent_id || !m.dispatch_state || std::ranges::find(own, *m.parent_id) == own.end()) continue;
    // A worker whose execution worktree has the same path as the team's counts as having none of
    // its own.
    const bool own_worktree = m.execution_worktree && *m.execution_worktree != m.worktree;
    WorkerRow row{.member_id = m.id,
                  .role = m.role,
                  .task = m.task,
                  .task_state = m.task_state.value_or(TaskState::Pending),
                  .harness = m.harness,
                  .worktree_path = own_worktree ? *m.execution_worktree : m.worktree,
                  .session_id = m.session_id,
                  .dispatch_state = *m.dispatch_state,
                  .running = false,
                  .agent_status = std::nullopt};
    if (m.session_id) {
      auto& host = orchestration->host();
      // Both halves matter: a stopped worker's terminal may still be alive, and a worker in charge
      // may have lost its terminal.
      row.running = m.dispatch_state == DispatchState::Running && host.terminal_alive(*m.session_id);
      row.agent_status = host.terminal_agent_status(*m.session_id);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<std::vector<BotWorkItem>, error::IpcError> bots_work(ipc::State<OrchestrationService> orchestration,
                                                                   ipc::State<BotsRoot> root, std::string bot,
                                                                   std::optional<std::string> origin) {
  if (auto dir = existing_bot_dir(root->path, bot); !dir) return std::unexpected(to_ipc_error(BotError{dir.error()}));
  if (origin) {
    auto key = bot_bridge::parse_bot_session_key(*origin);
    // The origin must parse as a session key and also name this bot; both failures give the same
    // message. A null origin skips the check and asks for all work.
    if (!key || key->bot_id != bot) {
      return std::unexpected(error::IpcError{error::IpcErrorKind::ChangeRefused, std::string(kUnknownOrigin)});
    }
  }
  auto rows = orchestration->team().member_work(bot, origin);
  if (!rows) return std::unexpected(team_failure(rows.error()));
  std::vector<BotWorkItem> items;
  items.reserve(rows->size());
  for (auto& row : *rows) items.push_back(work_item(std::move(row), *orchestration));
  return items;
}

}  // namespace

// The first match wins, so the order of the tests is the rule. A Done task whose terminal still
// says Working is Done, and a Running task with a Stopped dispatch is Stopped without a look at
// the terminal.
BotWorkStatus work_status(const team::BotWorkRow& row, std::optional<std::uint8_t> terminal) {
  if (row.task_state == TaskState::Done) return BotWorkStatus::Done;
  if (row.task_state == TaskState::Failed) return BotWorkStatus::Failed;
  if (row.task_state == TaskState::Cancelled) return BotWorkStatus::Stopped;
  // Comes after the final states, so a past item that was Done or Failed keeps that result.
  if (row.is_history) return BotWorkStatus::Stopped;
  if (row.task_state == TaskState::Running && row.dispatch_state == DispatchState::Stopped) {
    return BotWorkStatus::Stopped;
  }
  if (row.task_state == TaskState::Pending) {
    return row.waits_on_unfinished ? BotWorkStatus::Waiting : BotWorkStatus::Queued;
  }
  if (!terminal) return BotWorkStatus::Unknown;
  switch (*terminal) {
    case static_cast<std::uint8_t>(AgentStatus::Working):
      return BotWorkStatus::Working;
    case static_cast<std::uint8_t>(AgentStatus::NeedsYou):
      return BotWorkStatus::NeedsYou;
    // A done or idle agent has finished its turn, not necessarily the task, so the reports decide.
    case static_cast<std::uint8_t>(AgentStatus::Done):
    case static_cast<std::uint8_t>(AgentStatus::Idle):
    case static_cast<std::uint8_t>(AgentStatus::Unknown):
    case code::kNoAgentStatus:
      return after_turn(row);
    case code::kDisconnected:
      return BotWorkStatus::Disconnected;
    case code::kStopped:
      return BotWorkStatus::Stopped;
    // kNone lands here, as does a code without a case of its own.
    default:
      return BotWorkStatus::Unknown;
  }
}

constinit const ipc::CommandEntry kBotsWorkersCommand = ipc::command<&bots_workers>(
    {.name = "bots_workers",
     .args = {"id"},
     .run = ipc::RunMode::Blocking,
     .doc = "The workers a bot started, and whether each still runs, for the bot's agents tab."});
constinit const ipc::CommandEntry kBotsWorkCommand = ipc::command<&bots_work>(
    {.name = "bots_work",
     .args = {"bot", "origin"},
     .run = ipc::RunMode::Blocking,
     .doc = "The persisted work items and current worker projections for a bot or one exact origin."});

}  // namespace tarn::bots
