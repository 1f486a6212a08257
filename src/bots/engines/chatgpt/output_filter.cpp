/*
 * Decides whether an output item goes into the turn's next request, and strips one member from
 * those that do.
 */
#include "bots/engines/chatgpt/output_filter.hpp"

#include <string>
#include <utility>

namespace tarn::bots::chatgpt_engine {

std::optional<tarn_core::json::Value> keep_replayed_output_item(tarn_core::json::Value item) {
  auto* fields = item.as_object();
  if (!fields) return std::nullopt;
  const auto* type = fields->find("type");
  if (!type || !type->is_string()) return std::nullopt;
  const std::string& kind = *type->as_string();
  if (kind == "reasoning") {
    const auto* encrypted = fields->find("encrypted_content");
    if (!encrypted || !encrypted->is_string()) return std::nullopt;
  } else if (kind != "function_call" && kind != "message") {
    return std::nullopt;
  }
  // The kind refers to text inside the item, so the erase follows its last use; an item without
  // this member passes through unchanged.
  fields->erase("created_by");
  return item;
}

}  // namespace tarn::bots::chatgpt_engine
