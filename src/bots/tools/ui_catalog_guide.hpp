#pragma once
// The guide to the `tarn-ui` catalogue that a direct chat's system prompt
// carries: how to write a block, its rules, every component with its props
// and limits, which may hold which, and samples.

#include <string_view>

namespace tarn::bots::tools {

extern const std::string_view kUiCatalogGuide;

}  // namespace tarn::bots::tools
