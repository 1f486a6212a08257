#pragma once
// Character-level helpers over UTF-8 text: the orchestration counts, cuts and
// cleans texts in Unicode scalar values, never in bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::orchestration::text_units {

/// Decodes the scalar at `i` and moves `i` past it; a malformed sequence gives U+FFFD and moves one byte.
char32_t next_scalar(std::string_view text, std::size_t& i);

/// Code points below 32, and 127 to 159.
bool is_control(char32_t c);

/// The number of scalar values.
std::size_t count(std::string_view text);

/// The first `n` scalar values (all of the text when it is shorter).
std::string_view first(std::string_view text, std::size_t n);

/// The last `n` scalar values (all of the text when it is shorter).
std::string_view last(std::string_view text, std::size_t n);

/// Trimmed of Unicode white space at both ends.
std::string_view trim(std::string_view text);

/// Every occurrence of `from` replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace tarn::orchestration::text_units
