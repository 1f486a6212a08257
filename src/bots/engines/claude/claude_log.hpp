#pragma once
// The log target of the Claude Code engine's lines.

#include <string_view>

namespace tarn::bots::claude {

inline constexpr std::string_view kLogTarget = "tarn_ide_lib::bots::claude";

}  // namespace tarn::bots::claude
