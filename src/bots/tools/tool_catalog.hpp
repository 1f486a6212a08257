#pragma once
// The eleven tools every bot has, in the MCP tool form: name, a Portuguese
// description for the model, the argument schema and, for three of them,
// hints about their effects. The list is fixed and built anew on each call;
// what a given turn is offered is decided where the full list is assembled.

#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarn::bots::tools {

/// The base catalogue, in its fixed order; a new list on every call.
tarn_core::json::Array bot_base_tools();

/// The object schema of one `bot_adjust_self` variant: the given properties
/// (an empty object when `properties` is not one) with `operation` as a
/// const of the tag, `required` led by "operation", no other members.
tarn_core::json::Value self_adjustment_variant_schema(std::string_view operation,
                                                      const tarn_core::json::Value& properties,
                                                      const std::vector<std::string_view>& required);

}  // namespace tarn::bots::tools
