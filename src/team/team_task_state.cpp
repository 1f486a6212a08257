/*
 * Stores a member's task state as text in one transaction under the Team lock; an id that matches
 * no row changes nothing and still succeeds.
 */
#include "team/team_service.hpp"
#include "team/team_store.hpp"

namespace tarn::team {

TeamResult<void> TeamService::set_task_state(const std::string& id, TaskState state) {
  auto lock = lock_team();
  return team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) {
    return team_store::exec(conn, "UPDATE team_members SET task_state = ?2 WHERE id = ?1", id,
                            std::string(task_state_text(state)));
  });
}

}  // namespace tarn::team
