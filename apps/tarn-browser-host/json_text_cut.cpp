#include "json_text_cut.hpp"

#include <cstring>

namespace tarn_browser_host {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/// Whether the six bytes at `at` are `\u` and a high surrogate: the first
/// half of one character written as two escapes.
bool high_surrogate_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!is_hex(text[i])) return false;
  }
  const char first = text[at + 2], second = text[at + 3];
  return first == 'd' || first == 'D' ? (second >= '8' && second <= '9') || (second >= 'a' && second <= 'b') ||
                                            (second >= 'A' && second <= 'B')
                                      : false;
}

/// The end of the string whose contents start at `from`: the offset of its
/// closing quote, or npos when it has none.
std::size_t closing_quote(std::string_view text, std::size_t from) {
  for (std::size_t at = from; at < text.size();) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (!found) return std::string_view::npos;
    const std::size_t quote = static_cast<const char*>(found) - text.data();
    // Escaped when an odd run of backslashes stands before it.
    std::size_t backslashes = 0;
    while (quote - backslashes > from && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    at = quote + 1;
  }
  return std::string_view::npos;
}

/// Where the contents from `from` to `end` stop after `limit` characters,
/// or npos when they hold no more than that.
std::size_t after_chars(std::string_view text, std::size_t from, std::size_t end, std::size_t limit) {
  std::size_t at = from;
  for (std::size_t count = 0; at < end; ++count) {
    if (count == limit) return at;
    if (text[at] == '\\') {
      const bool pair = high_surrogate_at(text, at) && at + 12 <= end && text[at + 6] == '\\' && text[at + 7] == 'u';
      at += text[at + 1] == 'u' ? (pair ? 12 : 6) : 2;
    } else {
      ++at;
      while (at < end && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string cut_long_strings(std::string_view text, std::size_t keep) {
  std::string out;
  std::size_t copied = 0;  // text before this is in `out`
  for (std::size_t at = 0; at < text.size();) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (!found) break;
    const std::size_t open = static_cast<const char*>(found) - text.data();
    const std::size_t close = closing_quote(text, open + 1);
    if (close == std::string_view::npos) break;
    at = close + 1;
    // Only values are cut: a key is followed by a colon.
    std::size_t next = at;
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r')) {
      ++next;
    }
    if (next < text.size() && text[next] == ':') continue;
    if (close - open - 1 <= keep + 1) continue;  // a character takes a byte at least
    const std::size_t cut = after_chars(text, open + 1, close, keep + 1);
    if (cut == std::string_view::npos || cut > close) continue;
    if (out.empty()) out.reserve(text.size() < 64 * 1024 ? text.size() : 64 * 1024);
    out.append(text.substr(copied, cut - copied));
    copied = close;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace tarn_browser_host
