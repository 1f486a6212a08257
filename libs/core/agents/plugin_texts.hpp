#pragma once
// The texts of the status plugins Tarn owns whole: OpenCode's two plugin
// files and OMP's extension, rendered for one relay program path.

#include <string>
#include <string_view>
#include <vector>

namespace tarn_core::agents::plugin_texts {

inline constexpr std::string_view kOpencodeMarker = "// Installed by Tarn: OpenCode status plugin.";
inline constexpr std::string_view kOmpMarker = "// Installed by Tarn: omp status extension.";

/// The OpenCode events the plugins forward, in reporting order.
std::vector<std::string> opencode_events();
/// The OMP events the extension forwards, in reporting order.
std::vector<std::string> omp_events();

/// The OpenCode plugin module with `relay` as a JSON string literal.
std::string opencode_plugin_text(std::string_view relay);
/// The OMP extension module with `relay` as a JSON string literal.
std::string omp_extension_text(std::string_view relay);

}  // namespace tarn_core::agents::plugin_texts
