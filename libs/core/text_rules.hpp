#pragma once
// The text rules the modules share: trimming (ASCII or Unicode white space),
// walking UTF-8 one code point at a time, counting and cutting characters
// (Unicode scalar values), letter case, turning bytes into valid UTF-8, and
// splitting git's NUL-separated output.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_core::text {

/// Removes ASCII white space (space, tab, line ends, form feed, vertical tab) at both ends.
std::string_view trim(std::string_view text);

/// Removes white space by Unicode's White_Space property at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

/// True when a code point has Unicode's White_Space property.
bool is_unicode_space(char32_t c);

/// True when a code point is a letter or digit by the C library's Unicode tables.
bool is_alphanumeric(char32_t c);

/// True for the control characters: U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c);

/// True when the bytes hold a control character: a byte below 0x20 or 0x7F,
/// or U+0080 to U+009F written as UTF-8 ("\xC2\x80" to "\xC2\x9F").
bool has_control_bytes(std::string_view text);

/// Decodes the well-formed UTF-8 sequence at `at` and moves `at` past it;
/// none, with `at` unmoved, for a malformed, overlong or surrogate sequence
/// and at the end of the text.
std::optional<char32_t> decode_code_point(std::string_view text, std::size_t& at);

/// Decodes the code point at `at` and moves `at` past it; a malformed
/// sequence gives U+FFFD and moves one byte.
char32_t next_code_point(std::string_view text, std::size_t& at);

/// The number of characters (Unicode scalar values) of UTF-8 text; each
/// malformed byte counts as one.
std::size_t char_count(std::string_view text);

/// The first `limit` characters of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t limit);

/// A copy with ASCII letters lowered.
std::string lower_ascii(std::string_view text);

/// `text` with every letter in lower case by the Unicode case tables (one
/// character to one); bytes that are not valid UTF-8 pass unchanged.
std::string lower_text(std::string_view text);

/// `text` with its first character in upper case by the Unicode case tables,
/// which may make it more than one character ("ß" gives "SS"); the rest and
/// text that does not start with valid UTF-8 stay unchanged.
std::string upper_first(std::string_view text);

/// True when all of `bytes` is well-formed UTF-8 (what lossy_utf8 leaves unchanged).
bool is_utf8(std::string_view bytes);

/// `bytes` as valid UTF-8: each maximal malformed run of a sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// `bytes` as valid UTF-8 (as lossy_utf8) without the control characters
/// but line feed and tab, so that no text shown in a terminal can start an
/// escape sequence, ring the bell or move the cursor.
std::string without_controls(std::string_view bytes);

/// The pieces of `text` between NUL bytes, empty ones left out.
std::vector<std::string_view> nul_pieces(std::string_view text);

}  // namespace tarn_core::text
