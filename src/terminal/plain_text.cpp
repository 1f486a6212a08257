#include "terminal/plain_text.hpp"

#include "core/text_rules.hpp"

namespace tarn::terminal {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// Past a string sequence (OSC, DCS, …): up to BEL or ESC "\".
std::size_t past_string(std::string_view text, std::size_t at) {
  for (; at < text.size(); ++at) {
    if (text[at] == kBel) return at + 1;
    if (text[at] == kEsc && at + 1 < text.size() && text[at + 1] == '\\') return at + 2;
  }
  return at;
}

bool in_range(std::string_view text, std::size_t at, unsigned char low, unsigned char high) {
  return at < text.size() && static_cast<unsigned char>(text[at]) >= low && static_cast<unsigned char>(text[at]) <= high;
}

// Past a control sequence: parameter and intermediate bytes, then one final
// byte; a broken one ends before what is not part of it, so no character is cut.
std::size_t past_csi(std::string_view text, std::size_t at) {
  while (in_range(text, at, 0x20, 0x3f)) ++at;
  return in_range(text, at, 0x40, 0x7e) ? at + 1 : at;
}

std::size_t past_escape(std::string_view text, std::size_t at) {
  // `at` is just past the ESC.
  if (at >= text.size()) return at;
  switch (text[at]) {
    case '[': return past_csi(text, at + 1);
    case ']': case 'P': case '_': case '^': case 'X': return past_string(text, at + 1);
    default: break;
  }
  // ESC, intermediate bytes, then one final byte ("ESC ( B").
  while (in_range(text, at, 0x20, 0x2f)) ++at;
  return in_range(text, at, 0x30, 0x7e) ? at + 1 : at;
}

}  // namespace

std::string plain_text(std::string_view output) {
  const std::string valid = tarn_core::text::lossy_utf8(output);
  const std::string_view text = valid;
  std::string plain;
  plain.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == kEsc) {
      at = past_escape(text, at + 1);
      continue;
    }
    const std::size_t start = at;
    const char32_t c = tarn_core::text::next_code_point(text, at);
    if (c == U'\x9b') {  // the one-character CSI
      at = past_csi(text, at);
      continue;
    }
    if (tarn_core::text::is_control(c) && c != U'\t' && c != U'\n' && c != U'\r') continue;
    plain.append(text.substr(start, at - start));
  }
  return plain;
}

}  // namespace tarn::terminal
