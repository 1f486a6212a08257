/*
 * Turns the workers of a bot's thread into the states shown there, joining what the Team stores
 * with what the terminals report. The origin is checked first, then the workers are read in one
 * call, then each worker's terminal is asked. The task state decides, and the terminal refines it
 * just while the task is Running.
 */
#include "orchestration/worker_progress.hpp"

#include "bots/model/bot_session_key.hpp"

namespace tarn::orchestration::worker_progress {

using team::TaskState;
using team::TeamMessageKind;

std::expected<std::vector<WorkerProgress>, std::string> thread_progress(team::TeamService& team,
                                                                        const WorkerTerminals& terminals,
                                                                        const std::string& origin) {
  if (!bots::bot_bridge::parse_bot_session_key(origin)) {
    return std::unexpected(std::string("only a bot's thread has workers to show"));
  }
  auto workers = team.thread_workers(origin);
  if (!workers) return std::unexpected(team::team_error_message(workers.error()));
  // The terminals are asked after the Team's lock is released.
  std::vector<WorkerProgress> out;
  for (const auto& [last_report, member] : *workers) {
    // A member without a task has no progress to show and is left out of the result.
    if (!member.task_state) continue;
    const bool alive = member.session_id && terminals.terminal_alive(*member.session_id);
    // Unknown stands in for no status: neither asks for the person nor ends a turn.
    const AgentStatus status =
        member.session_id ? terminals.terminal_agent_status(*member.session_id).value_or(AgentStatus::Unknown)
                          : AgentStatus::Unknown;
    ProgressState state = ProgressState::Running;
    switch (*member.task_state) {
      case TaskState::Pending: state = ProgressState::Waiting; break;
      case TaskState::Done: state = ProgressState::Done; break;
      case TaskState::Failed: state = ProgressState::Failed; break;
      case TaskState::Cancelled: state = ProgressState::Stopped; break;
      case TaskState::Running:
        // Tested before the status, so a status left over from a terminal that ended cannot show
        // as NeedsYou.
        if (!alive) {
          state = ProgressState::Stopped;
        } else if (status == AgentStatus::NeedsYou) {
          state = ProgressState::NeedsYou;
        } else if (status == AgentStatus::Done && last_report == TeamMessageKind::NoReport) {
          // Needs both signs. With status Done and a last message of NeedsYou, the state keeps its
          // initial Running.
          state = ProgressState::TurnEnded;
        }
        break;
    }
    out.push_back({member.id, member.role, state});
  }
  return out;
}

}  // namespace tarn::orchestration::worker_progress
