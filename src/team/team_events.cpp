#include "team/team_events.hpp"

#include "base/events.hpp"
#include "team/team_model.hpp"

namespace tarn::team {

void emit_team_changed(AppHandle& app) {
  // The change stands whether or not the screen heard of it.
  (void)events::emit_json(app, TeamChanged::kEventName, tarn_core::json::to_json(TeamChanged{}));
}

}  // namespace tarn::team
