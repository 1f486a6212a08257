#pragma once
// The Team's one event: "team-changed", after every change that went through.

#include "base/app_handle.hpp"

namespace tarn::team {

/// Emits "team-changed" with an empty record; a failed delivery is dropped.
void emit_team_changed(AppHandle& app);

}  // namespace tarn::team
