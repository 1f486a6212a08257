#pragma once
// Null-safe walking of parsed JSON, for readers of foreign documents (DevTools
// answers, app-server messages) where any level may be missing.

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn_core::json {

/// The member `key` of `value` when `value` is an object that has it; nullptr
/// otherwise, also for a null `value`, so calls chain.
inline const Value* member(const Value* value, std::string_view key) {
  if (!value) return nullptr;
  const Object* object = value->as_object();
  return object ? object->find(key) : nullptr;
}

inline const Value* member(const Value& value, std::string_view key) { return member(&value, key); }

/// The member `key` of `value` when it is a string; nullptr otherwise.
inline const std::string* string_member(const Value& value, std::string_view key) {
  const Value* found = member(value, key);
  return found ? found->as_string() : nullptr;
}

}  // namespace tarn_core::json
