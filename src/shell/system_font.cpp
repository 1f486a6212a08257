/*
 * Asks fontconfig which family stands behind system-ui and turns the answer into a CSS custom
 * property. The lookup can run ahead on its own thread; its result sits in one shared future, and
 * a reader waits there or looks the name up itself. An empty family passes through as an empty
 * sheet.
 */
#include "shell/system_font.hpp"

#include <fontconfig/fontconfig.h>

#include <future>
#include <string>

namespace tarn::shell {

namespace {
// Main thread only: started at the start, taken by the first window.
std::shared_future<std::string>& lookup() {
  static std::shared_future<std::string> found;
  return found;
}
}  // namespace

std::string system_ui_family() {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("system-ui"));
  // Both substitutions must come before the match: this one applies the configured aliases, the
  // next fills in defaults.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string family;
  FcChar8* name = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr) {
    // Copied now, because the string belongs to the match, which is destroyed below.
    family = reinterpret_cast<const char*>(name);
  }
  if (match != nullptr) {
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return family;
}

void start_system_ui_family_lookup() { lookup() = std::async(std::launch::async, system_ui_family).share(); }

std::string looked_up_system_ui_family() { return lookup().valid() ? lookup().get() : system_ui_family(); }

std::string system_ui_family_sheet(const std::string& family) {
  if (family.empty()) {
    return {};
  }
  // A CSS string: quotes and backslashes escaped, control characters as hex escapes.
  std::string quoted = "\"";
  for (unsigned char c : family) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      quoted += '\\';
      quoted += kHex[c >> 4];
      quoted += kHex[c & 0xf];
      // The space ends the escape; without it a following hex digit would be read as part of it.
      quoted += ' ';
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return ":root { --system-ui-family: " + quoted + "\"; }";
}

}  // namespace tarn::shell
