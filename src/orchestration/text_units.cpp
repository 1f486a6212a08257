/*
 * Forwards decoding, counting and trimming to the core text rules, and builds last and replace_all
 * on top.
 */
#include "orchestration/text_units.hpp"

#include "core/text_rules.hpp"

namespace tarn::orchestration::text_units {

char32_t next_scalar(std::string_view text, std::size_t& i) { return tarn_core::text::next_code_point(text, i); }

bool is_control(char32_t c) { return tarn_core::text::is_control(c); }

std::size_t count(std::string_view text) { return tarn_core::text::char_count(text); }

std::string_view first(std::string_view text, std::size_t n) { return tarn_core::text::first_chars(text, n); }

std::string_view last(std::string_view text, std::size_t n) {
  const std::size_t total = count(text);
  if (total <= n) return text;
  std::size_t i = 0;
  // Walks from the front, since characters vary in byte length: with 5 characters and n = 2, three
  // are skipped.
  for (std::size_t skipped = 0; skipped < total - n; ++skipped) next_scalar(text, i);
  return text.substr(i);
}

std::string_view trim(std::string_view text) { return tarn_core::text::trim_unicode(text); }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(from, at);
    // An empty search text would match without moving forward and loop forever, so the input is
    // returned unchanged. Inserted text is not searched again.
    if (found == std::string_view::npos || from.empty()) break;
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace tarn::orchestration::text_units
