/*
 * Bounds and filters text from GitHub before it is shown or used, by rebuilding titles character
 * by character and by accepting time stamps and names only when every byte is in a fixed set.
 */
#include "github/display_text.hpp"

#include <algorithm>

#include "core/text_rules.hpp"

namespace tarn_github::catalog_github_pr {
namespace {

// Controls, and the embedding, override and isolate marks that reorder text.
bool dropped(char32_t c) {
  return tarn_core::text::is_control(c) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string display_text(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = tarn_core::text::trim_unicode(text);
  std::string kept;
  std::size_t count = 0;
  std::size_t at = 0;
  // The limit counts kept code points, not bytes, so removed marks do not use up the space of
  // visible text.
  while (at < trimmed.size() && count < kDisplayChars) {
    const std::size_t start = at;
    const char32_t c = tarn_core::text::next_code_point(trimmed, at);
    if (dropped(c)) continue;
    // next_code_point has moved at past the character, so its bytes are copied whole and the cut
    // never splits one.
    kept.append(trimmed.substr(start, at - start));
    ++count;
  }
  if (kept.empty()) return std::string(fallback);
  return kept;
}

std::string timestamp_text(std::string_view text) {
  // Tests the characters only, not whether they form a real date.
  const bool plain = text.size() <= 40 && std::all_of(text.begin(), text.end(), [](char c) {
                       return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ':' || c == 'T' ||
                              c == 'Z';
                     });
  return plain ? std::string(text) : std::string();
}

bool valid_ref_name(std::string_view text) {
  return !text.empty() && text.size() <= 100 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

}  // namespace tarn_github::catalog_github_pr
