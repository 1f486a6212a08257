/*
 * Two stateless checks: one gathers texts from parsed content and passes over items of the wrong
 * shape, the other tests an id's length and alphabet, not whether the object exists.
 */
#include "core/json_checks.hpp"

namespace tarn_core::json {

std::vector<std::string> tool_result_texts(const Value& content) {
  std::vector<std::string> texts;
  const Array* items = content.as_array();
  if (items == nullptr) {
    return texts;
  }
  for (const Value& item : *items) {
    const Object* o = item.as_object();
    if (o == nullptr) {
      continue;
    }
    const Value* type = o->find("type");
    const Value* text = o->find("text");
    if (type != nullptr && type->as_string() != nullptr && *type->as_string() == "text" && text != nullptr &&
        text->as_string() != nullptr) {
      texts.push_back(*text->as_string());
    }
  }
  return texts;
}

bool check_object_id(std::string_view id) {
  // Also turns away an empty id, which the loop below would let through.
  if (id.size() != 40 && id.size() != 64) {
    return false;
  }
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace tarn_core::json
