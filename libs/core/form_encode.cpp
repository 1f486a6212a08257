/*
 * Builds a form body in one string, passing names and values through the same byte-by-byte
 * encoder.
 */
#include "core/form_encode.hpp"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace tarn_core {
namespace {

bool form_safe(unsigned char c) { return std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; }

}  // namespace

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  auto encode = [&](std::string_view text) {
    for (unsigned char c : text) {
      if (form_safe(c)) {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        char hex[4];
        // c must be unsigned: byte 0xC3 gives "%C3", while a negative value would print more
        // digits than the buffer holds.
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
  };
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    encode(name);
    out += '=';
    encode(value);
  }
  return out;
}

}  // namespace tarn_core
