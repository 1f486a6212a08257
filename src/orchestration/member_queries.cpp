/*
 * Joins a Team's questions with the live status of their targets' terminals. A settled question
 * shows its stored state, while an open one is looked up through its target member's session. The
 * result is worked out afresh on each call and nothing is saved.
 */
#include "orchestration/member_queries.hpp"

namespace tarn::orchestration::member_queries {

using team::QueryState;

std::expected<std::vector<QueryView>, std::string> worktree_queries(team::TeamService& team,
                                                                    const WorkerTerminals& terminals,
                                                                    const std::string& worktree) {
  auto members = team.snapshot();
  if (!members) return std::unexpected(team::team_error_message(members.error()));
  auto queries = team.worktree_queries(worktree);
  if (!queries) return std::unexpected(team::team_error_message(queries.error()));
  std::vector<QueryView> out;
  for (auto& query : *queries) {
    QueryDisplay display = QueryDisplay::Waiting;
    if (query.state == QueryState::Answered) {
      display = QueryDisplay::Answered;
    } else if (query.state == QueryState::EndedWithoutAnswer) {
      display = QueryDisplay::EndedWithoutAnswer;
    } else {
      // An open question whose target is member "w1" shows NeedsYou if w1 has a session and that
      // terminal reports NeedsYou. With no such member, no session or another status it stays
      // Waiting.
      for (const auto& m : *members) {
        if (m.id == query.target_id && m.session_id &&
            terminals.terminal_agent_status(*m.session_id) == AgentStatus::NeedsYou) {
          display = QueryDisplay::NeedsYou;
        }
      }
    }
    // The query is moved away here, so its state and target must be read before this line.
    out.push_back({std::move(query), display});
  }
  return out;
}

}  // namespace tarn::orchestration::member_queries
