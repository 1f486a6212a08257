#include "pty_daemon/utf8_stream_decoder.hpp"

#include <cstdint>
#include <cstring>

namespace pty_daemon {
namespace utf8 {

namespace {

// Bounds of the second byte for a lead byte, as in Table 3-7 of the Unicode
// Standard; later continuation bytes are always 0x80..0xBF.
struct Lead {
  int length;  // 0 for a byte that can never start a sequence
  unsigned char low;
  unsigned char high;
};

Lead lead_of(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

Validation validate(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    // ASCII runs dominate terminal output: skip them eight bytes at a time.
    while (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    const unsigned char c = data[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = lead_of(c);
    if (lead.length == 0) return {i, 1};
    size_t k = 1;
    for (; k < static_cast<size_t>(lead.length); ++k) {
      if (i + k >= size) return {i, 0};  // incomplete at the end
      const unsigned char next = data[i + k];
      const unsigned char low = k == 1 ? lead.low : 0x80;
      const unsigned char high = k == 1 ? lead.high : 0xBF;
      if (next < low || next > high) return {i, k};
    }
    i += k;
  }
  return {size, 0};
}

}  // namespace utf8

namespace utf8_stream_decoder {

namespace {

// Decodes `view` into `out`; an incomplete tail goes back into `pending`.
void decode(std::string_view view, std::string& out, std::string& pending) {
  while (!view.empty()) {
    const utf8::Validation v = utf8::validate(view);
    out.append(view.substr(0, v.valid_prefix));
    if (v.valid_prefix == view.size()) return;
    if (v.error_length == 0) {
      pending.assign(view.substr(v.valid_prefix));
      return;
    }
    out.append("\xEF\xBF\xBD");
    view.remove_prefix(v.valid_prefix + v.error_length);
  }
}

}  // namespace

std::string push_bytes(Utf8StreamDecoder& decoder, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + decoder.pending.size());
  if (decoder.pending.empty()) {
    decode(bytes, out, decoder.pending);
    return out;
  }
  std::string joined = std::move(decoder.pending);
  decoder.pending.clear();
  joined.append(bytes);
  decode(joined, out, decoder.pending);
  return out;
}

}  // namespace utf8_stream_decoder
}  // namespace pty_daemon
