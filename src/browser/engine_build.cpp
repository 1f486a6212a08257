#include "browser/engine_build.hpp"

#include <cstdlib>

// All three come from the build's settings (src/CMakeLists.txt); a packaged
// build leaves TARN_TEST_OVERRIDES off.
#ifndef TARN_ENGINE_DOWNLOAD_BASE
#define TARN_ENGINE_DOWNLOAD_BASE ""
#endif
#ifndef TARN_ENGINE_PUBLIC_KEY
#define TARN_ENGINE_PUBLIC_KEY ""
#endif

namespace tarn::browser {

std::string_view engine_download_base() { return TARN_ENGINE_DOWNLOAD_BASE; }

std::optional<std::string> engine_public_key() {
#ifdef TARN_TEST_OVERRIDES
  // The development build and its whole-app tests sign their own releases.
  if (const char* set = std::getenv("TARN_ENGINE_PUBLIC_KEY")) return std::string(set);
#endif
  const std::string_view key = TARN_ENGINE_PUBLIC_KEY;
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

}  // namespace tarn::browser
