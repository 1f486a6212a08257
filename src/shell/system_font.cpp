#include "shell/system_font.hpp"

#include <fontconfig/fontconfig.h>

#include <string>

namespace tarn::shell {

std::string system_ui_family() {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("system-ui"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string family;
  FcChar8* name = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr) {
    family = reinterpret_cast<const char*>(name);
  }
  if (match != nullptr) {
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return family;
}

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
      quoted += ' ';
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return ":root { --system-ui-family: " + quoted + "\"; }";
}

}  // namespace tarn::shell
