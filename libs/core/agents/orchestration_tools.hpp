#pragma once
// The `tarn_` tool definitions an agent in a Tarn terminal is offered: names,
// descriptions and argument schemas. The tools themselves are the
// orchestration service's.

#include "core/json.hpp"

namespace tarn_core::agents::orchestration_tools {

/// The 23 `tarn_` tool definitions in catalogue order; a fresh copy per call.
json::Array tool_definitions();

}  // namespace tarn_core::agents::orchestration_tools
