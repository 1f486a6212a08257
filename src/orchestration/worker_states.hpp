#pragma once
// The worker state each member of a Team snapshot shows: never stored, worked
// out from its task and dispatch states and whether its terminal still runs.

#include <vector>

#include "orchestration/worker_terminals.hpp"
#include "team/team_model.hpp"

namespace tarn::orchestration {

/// Sets each member's `worker_state`: none before its first worker; "done" or
/// "failed" from its task; "running" only while its dispatch state is running
/// and its terminal runs; else "stopped".
void fill_worker_states(std::vector<team::TeamMember>& members, const WorkerTerminals& terminals);

}  // namespace tarn::orchestration
