#pragma once
// The release texts of both programs. CMake reads this file too, so the
// package's version is the desktop's.

#include <string_view>

namespace tarn_core::release {

/// The desktop program's version, as `--version`, `app_info` and the package give it.
inline constexpr std::string_view kDesktopVersion = "0.9.18";

/// What `tarn-server --version` prints after "tarn-server ".
inline constexpr std::string_view kServerVersion = "0.9.13";

/// What the server's terminal daemon records in its folder's `version` file.
inline constexpr std::string_view kServerDaemonVersion = "0.9.13+stream-backpressure";

/// The `index`th dot-separated number of a version text such as "0.9.18".
constexpr int version_number(std::string_view text, int index) {
  int value = 0;
  for (char c : text) {
    if (c == '.') {
      if (index-- == 0) return value;
      value = 0;
    } else {
      value = value * 10 + (c - '0');
    }
  }
  return value;
}

}  // namespace tarn_core::release
