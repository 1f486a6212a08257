#pragma once
// How windows are told apart: "main", and "browser-page-N" for a browser page
// moved into a window of its own.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarn::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kPageWindowPrefix = "browser-page-";

/// The page id of a "browser-page-N" label: N is an unsigned 32-bit decimal
/// with an optional leading "+"; nullopt for any other label.
std::optional<std::uint32_t> page_window_id(std::string_view label);

/// True for the windows that may call the shell's built-in operations:
/// "main", "browser" and "browser-page-" followed by a page id.
bool is_app_window_label(std::string_view label);

}  // namespace tarn::shell
