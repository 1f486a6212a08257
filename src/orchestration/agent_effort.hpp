#pragma once
// How hard a worker's agent thinks, as the orchestration tools ask for it; the
// launch line below the tools spells it out.

#include "terminal/agent_effort.hpp"

namespace tarn::orchestration {

using terminal::AgentEffort;

}  // namespace tarn::orchestration
