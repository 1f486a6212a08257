/*
 * Derives the state shown for each member in place, asking a terminal just when the stored states
 * leave "running" possible.
 */
#include "orchestration/worker_states.hpp"

namespace tarn::orchestration {

using team::DispatchState;
using team::TaskState;

void fill_worker_states(std::vector<team::TeamMember>& members, const WorkerTerminals& terminals) {
  for (auto& member : members) {
    // Cleared first, so a member skipped below keeps no old value.
    member.worker_state.reset();
    if (!member.dispatch_state) continue;
    // Outcomes come before the terminal check: a done task shows "done" even while its terminal
    // runs.
    if (member.task_state == TaskState::Done) {
      member.worker_state = "done";
    } else if (member.task_state == TaskState::Failed) {
      member.worker_state = "failed";
    } else if (member.session_id && member.task_state != TaskState::Cancelled &&
               member.dispatch_state == DispatchState::Running && terminals.terminal_alive(*member.session_id)) {
      member.worker_state = "running";
    } else {
      member.worker_state = "stopped";
    }
  }
}

}  // namespace tarn::orchestration
