#include "pty_daemon/output_line.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "pty_daemon/utf8_stream_decoder.hpp"

namespace pty_daemon {
namespace {

constexpr std::string_view kHead = R"({"type":"output","id":")";
constexpr std::string_view kSeq = R"(,"seq":)";
constexpr std::string_view kData = R"(,"data":")";

// Where the plain text from `at` ends: the first quote, backslash or control
// character, or the end. Eight bytes at a time, since output is long runs.
std::size_t plain_end(std::string_view s, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  while (at + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + at, 8);
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t slash = word ^ (kOnes * '\\');
    // Nonzero exactly when some byte is zero (the first two) or below 0x20.
    const std::uint64_t stop =
        (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((word - kOnes * 0x20) & ~word)) & kHighs;
    if (stop != 0) break;
    at += 8;
  }
  while (at < s.size()) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    ++at;
  }
  return at;
}

std::optional<std::uint32_t> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The code point of the escape `\u` whose hex digits start at `at`, a
// surrogate pair taken whole; `at` moves past it. None for a lone surrogate.
std::optional<std::uint32_t> unicode_escape(std::string_view s, std::size_t& at) {
  const auto first = hex4(s, at);
  if (!first || (*first >= 0xDC00 && *first <= 0xDFFF)) return std::nullopt;
  at += 4;
  if (*first < 0xD800 || *first > 0xDBFF) return first;
  if (at + 2 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return std::nullopt;
  const auto second = hex4(s, at + 2);
  if (!second || *second < 0xDC00 || *second > 0xDFFF) return std::nullopt;
  at += 6;
  return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
}

// Reads the string whose text starts at `at` (after its opening quote) into
// `out`, leaving `at` after its closing quote; false for anything the JSON
// reader might read differently or refuse.
bool read_string(std::string_view s, std::size_t& at, std::string& out) {
  while (true) {
    const std::size_t end = plain_end(s, at);
    if (end >= s.size()) return false;
    const std::string_view run = s.substr(at, end - at);
    // Escapes are ASCII, so a run holds whole characters unless it is faulty.
    if (!utf8::is_valid(run)) return false;
    out.append(run);
    if (s[end] == '"') {
      at = end + 1;
      return true;
    }
    if (s[end] != '\\' || end + 1 >= s.size()) return false;
    at = end + 2;
    switch (s[end + 1]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const auto cp = unicode_escape(s, at);
        if (!cp) return false;
        append_utf8(out, *cp);
        break;
      }
      default: return false;
    }
  }
}

bool take(std::string_view s, std::size_t& at, std::string_view literal) {
  if (s.substr(at, literal.size()) != literal) return false;
  at += literal.size();
  return true;
}

// A sequence number as JSON writes an integer: no sign, no leading zero.
std::optional<std::uint32_t> read_seq(std::string_view s, std::size_t& at) {
  if (at >= s.size() || s[at] < '0' || s[at] > '9') return std::nullopt;
  if (s[at] == '0') {
    ++at;
    return 0u;
  }
  std::uint64_t value = 0;
  for (int digits = 0; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
    if (++digits > 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(s[at] - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<message::Output> read_output_line(std::string_view line) {
  std::size_t at = 0;
  message::Output out;
  if (!take(line, at, kHead) || !read_string(line, at, out.id) || !take(line, at, kSeq)) return std::nullopt;
  const auto seq = read_seq(line, at);
  if (!seq || !take(line, at, kData)) return std::nullopt;
  out.seq = *seq;
  out.data.reserve(line.size() - at);
  if (!read_string(line, at, out.data) || at + 1 != line.size() || line[at] != '}') return std::nullopt;
  return out;
}

}  // namespace pty_daemon
