#pragma once
// Small checks and filters that several modules run on JSON values and texts.

#include "core/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarn_core::json {

/// The texts of the items of an MCP tool result's `content` array whose `type`
/// is "text" and whose `text` is a string, in order; anything else is skipped.
std::vector<std::string> tool_result_texts(const Value& content);

/// True when `id` is a full git object id: exactly 40 or 64 bytes of 0-9 and a-f.
bool check_object_id(std::string_view id);

}  // namespace tarn_core::json
