/*
 * Turns untrusted byte strings into text facts and cleaned copies, with one strict UTF-8
 * recogniser underneath. scan judges the sequence at an offset; decode_code_point and
 * next_code_point build the walking functions on it, while valid_run uses it to measure
 * well-formed stretches for checking and repair. Offsets travel by reference, and each loop relies
 * on its step moving at least one byte. Case and letter tests beyond ASCII share one lazily made
 * locale, and work without it in a reduced form. Functions that return views point into the
 * caller's storage, so that storage must outlive the result.
 */
#include "core/text_rules.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarn_core::text {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// What stands at `at`: the length of a well-formed sequence (0 when there is
// none) and the length of its longest well-formed beginning (at least 1).
struct Scan {
  std::size_t valid = 0;
  // Never 0, so lossy_utf8, which skips by this amount, moves forward on malformed input.
  std::size_t span = 1;
};

// Reads text[at] unchecked, so `at` must be below text.size(); callers test this first.
Scan scan(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return {1, 1};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot begin a sequence.
    return {0, 1};
  }
  std::size_t got = 0;
  for (std::size_t j = at + 1; got < need && j < text.size(); ++j, ++got) {
    const auto c = static_cast<unsigned char>(text[j]);
    // Only the second byte has the narrowed range. For E0 80 AF, 0x80 is below 0xA0, so the loop
    // stops with got 0 and the result is {0, 1}.
    if (c < (got == 0 ? lo : 0x80) || c > (got == 0 ? hi : 0xBF)) break;
  }
  // A cut E2 82 has need 2 and got 1, giving {0, 2}: not valid, but both bytes belong to one
  // malformed run.
  return {got == need ? need + 1 : 0, got + 1};
}

// Where the well-formed UTF-8 that starts at `from` ends: the size of
// `bytes`, or the first byte of a malformed, overlong, surrogate or cut sequence.
std::size_t valid_run(std::string_view bytes, std::size_t from) {
  std::size_t i = from;
  while (i < bytes.size()) {
    // Eight ASCII bytes at a time: text files are mostly ASCII.
    std::uint64_t word = 0;
    // The size test keeps the eight-byte copy inside the view, and memcpy avoids an unaligned
    // read.
    if (bytes.size() - i >= sizeof word) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      // The mask picks the top bit of every byte, so byte order does not matter. A word with any
      // non-ASCII byte falls through to the single steps below, which find its exact place.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t valid = scan(bytes, i).valid;
    if (valid == 0) break;
    i += valid;
  }
  return i;
}

// Appends `cp` as UTF-8 without checking it, so callers must pass a valid code point. U+00E9 takes
// the two-byte branch: 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The C library's Unicode tables, without touching the process locale.
locale_t unicode_ctype() {
  // Made once, on first use, and kept for the life of the process. The second spelling is tried
  // when the first fails; if both fail the result is null, which callers must test before using
  // the _l functions.
  static const locale_t loc = [] {
    locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return made ? made : ::newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
  }();
  return loc;
}

}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control_bytes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // In well-formed text C2 is only ever a lead byte, so this pair can be matched without
    // decoding.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::optional<char32_t> decode_code_point(std::string_view text, std::size_t& at) {
  if (at >= text.size()) return std::nullopt;
  const std::size_t length = scan(text, at).valid;
  if (length == 0) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[at]);
  // The shift leaves the payload bits of the lead: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
  // Length 1 is kept apart because the same shift would drop one of its seven bits.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  at += length;
  return c;
}

char32_t next_code_point(std::string_view text, std::size_t& at) {
  if (auto c = decode_code_point(text, at)) return *c;
  // This also runs at the end of the text, so loops must check `at` before calling.
  ++at;
  return 0xFFFD;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t probe = start;
    // The decoded sequence must reach exactly to `end`. In "x \x80" the step back passes the stray
    // byte and lands on the space, but probe stops at 2 while end is 3, so nothing is trimmed.
    if (!is_unicode_space(next_code_point(text, probe)) || probe != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) next_code_point(text, at);
  return count;
}

// Cuts only between steps of next_code_point, so a well-formed sequence is never split; a limit of
// 0 gives an empty view.
std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit && at < text.size(); ++n) next_code_point(text, at);
  return text.substr(0, at);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// Letters whose capital is more than one character (Unicode's unconditional
// special casings of Latin and Armenian letters); the C library maps one to one.
struct LongCapital {
  char32_t letter;
  std::string_view capital;
};
constexpr LongCapital kLongCapitals[] = {
    {0x00DF, "SS"},          {0x0149, "\u02BCN"},     {0x01F0, "J\u030C"},    {0x0587, "\u0535\u0552"},
    {0x1E96, "H\u0331"},     {0x1E97, "T\u0308"},    {0x1E98, "W\u030A"},    {0x1E99, "Y\u030A"},
    {0x1E9A, "A\u02BE"},     {0xFB00, "FF"},          {0xFB01, "FI"},          {0xFB02, "FL"},
    {0xFB03, "FFI"},         {0xFB04, "FFL"},         {0xFB05, "ST"},          {0xFB06, "ST"},
    {0xFB13, "\u0544\u0546"}, {0xFB14, "\u0544\u0535"}, {0xFB15, "\u0544\u053B"}, {0xFB16, "\u054E\u0546"},
    {0xFB17, "\u0544\u053D"},
};

}  // namespace

std::string upper_first(std::string_view text) {
  std::size_t at = 0;
  const auto first = decode_code_point(text, at);
  if (!first) return std::string(text);
  std::string out;
  // The table goes first because towupper_l can return only one character. For U+FB01 followed by
  // "le", `out` becomes "FI" and the rest is appended from `at`, giving "FIle".
  const auto* long_capital = std::find_if(std::begin(kLongCapitals), std::end(kLongCapitals),
                                          [&](const LongCapital& row) { return row.letter == *first; });
  if (long_capital != std::end(kLongCapitals)) {
    out = long_capital->capital;
  } else {
    const locale_t loc = unicode_ctype();
    encode(loc ? static_cast<char32_t>(::towupper_l(static_cast<wint_t>(*first), loc)) : *first, out);
  }
  out += text.substr(at);
  return out;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const locale_t loc = unicode_ctype();
  // Without a locale, every character beyond ASCII answers false.
  return loc && ::iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

std::string lower_text(std::string_view text) {
  const locale_t loc = unicode_ctype();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    // Success moves `i` past the sequence; failure leaves it in place, so the branch below copies
    // one raw byte and advances itself.
    const auto cp = decode_code_point(text, i);
    if (!cp) {
      out += text[i++];
      continue;
    }
    encode(loc ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(*cp), loc)) : *cp, out);
  }
  return out;
}

bool is_utf8(std::string_view bytes) { return valid_run(bytes, 0) == bytes.size(); }

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t end = valid_run(bytes, i);
    out.append(bytes.substr(i, end - i));
    // Must come before the scan below, which would otherwise read past the end.
    if (end == bytes.size()) break;
    out += kReplacement;
    // For "a\xE2\x82" followed by "b", end is 1 and span 2, so one replacement covers both bytes
    // and the walk resumes at "b". ED A0 80 has span 1 at each byte and gives three.
    i = end + scan(bytes, end).span;
  }
  return out;
}

std::string without_controls(std::string_view bytes) {
  // Repair comes first, so a lone 0x9B is already U+FFFD when the filter sees it and cannot
  // survive as a raw byte.
  const std::string valid = lossy_utf8(bytes);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    const std::size_t start = at;
    const char32_t c = next_code_point(valid, at);
    // Carriage return is dropped too, so "\r\n" becomes "\n".
    if (!is_control(c) || c == U'\n' || c == U'\t') out.append(valid, start, at - start);
  }
  return out;
}

std::vector<std::string_view> nul_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const auto end = text.find('\0');
    // With no NUL left, `end` is npos and substr takes the whole tail, so a last piece needs no
    // terminator. An `end` of 0 is an empty piece, as between two adjacent NULs.
    if (end != 0) pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pieces;
}

}  // namespace tarn_core::text
