#pragma once
// What a bot may draw in a `tarn-ui` block of its reply: the catalogue of
// components and UI SDK modules, searched by the `bot_ui_catalog` tool.

#include <expected>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn::bots::tools {

/// The catalogue document as the program carries it.
extern const std::string_view kUiCatalogDocument;

/// The answer of `bot_ui_catalog`: the compact JSON of the components (and,
/// for a query, the SDK modules) that match `query`, or the refusal text.
std::expected<std::string, std::string> read_ui_catalog(bool direct_chat, const tarn_core::json::Value& arguments);

}  // namespace tarn::bots::tools
