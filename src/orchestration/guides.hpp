#pragma once
// `tarn_docs`: the built-in user guides by locale and slug, for agents.

#include <expected>
#include <string>

#include "core/json.hpp"

namespace tarn::orchestration::tools {

/// With a text `slug`: `slug` and `markdown` of that guide of the locale
/// ("en" unless `locale` is text); else `guides`, the locale's slugs in the
/// guide table's order. Fails with "locale must be en or pt" or "Unknown Tarn guide".
std::expected<tarn_core::json::Value, std::string> docs_tool(const tarn_core::json::Value& arguments);

}  // namespace tarn::orchestration::tools
