/*
 * Answers the work views' three read commands by joining what the team service stores with the
 * present state of the terminals. Handlers receive both as shared state, wrap the terminal manager
 * for the call and return a view. The entries at the end bind the handlers to their command names,
 * and each runs in blocking mode.
 */
#include "orchestration/work_view_commands.hpp"

#include "ipc/command.hpp"
#include "orchestration/member_queries.hpp"
#include "orchestration/worker_progress.hpp"
#include "orchestration/worker_states.hpp"
#include "team/team_service.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::orchestration {
namespace {

using Service = ipc::State<team::TeamService>;
using Terminals = ipc::State<terminal::TerminalManager>;

// The worker states are filled in from the terminals after the snapshot is read. A failed snapshot
// is returned as it is, with the team's own error type.
team::TeamResult<team::TeamSnapshot> team_snapshot(Service service, Terminals terminals) {
  auto snapshot = service->full_snapshot();
  if (snapshot) fill_worker_states(snapshot->members, ManagerTerminals(*terminals));
  return snapshot;
}

// The work views report every failure as the orchestration's, with its text.
template <typename T>
std::expected<T, error::IpcError> as_orchestration(std::expected<T, std::string> result) {
  // Moves the text into the error unchanged, so the view shows the sentence the query produced.
  if (!result) return std::unexpected(error::IpcError{error::IpcErrorKind::Orchestration, std::move(result.error())});
  return std::move(*result);
}

std::expected<std::vector<QueryView>, error::IpcError> team_queries(Service service, Terminals terminals,
                                                                    std::string worktree) {
  return as_orchestration(member_queries::worktree_queries(*service, ManagerTerminals(*terminals), worktree));
}

// `origin` is passed on as given, and an error text comes back as an orchestration error.
std::expected<std::vector<WorkerProgress>, error::IpcError> team_worker_progress(Service service,
                                                                                 Terminals terminals,
                                                                                 std::string origin) {
  return as_orchestration(worker_progress::thread_progress(*service, ManagerTerminals(*terminals), origin));
}

using ipc::RunMode;

}  // namespace

constinit const ipc::CommandEntry kTeamSnapshotCommand = ipc::command<&team_snapshot>(
    {.name = "team_snapshot",
     .run = RunMode::Blocking,
     .doc = "Every worktree's team: its members and lines, and the state of each worker among them."});
// `args` names just the parameter the caller sends; the service and the terminals come before it
// as state.
constinit const ipc::CommandEntry kTeamQueriesCommand = ipc::command<&team_queries>(
    {.name = "team_queries",
     .args = {"worktree"},
     .run = RunMode::Blocking,
     .doc = "The questions of a worktree's team, each with the state it shows now."});
constinit const ipc::CommandEntry kTeamWorkerProgressCommand = ipc::command<&team_worker_progress>(
    {.name = "team_worker_progress",
     .args = {"origin"},
     .run = RunMode::Blocking,
     .doc = "The progress of the workers a bot's thread started: `origin` is that thread's session."});

}  // namespace tarn::orchestration
