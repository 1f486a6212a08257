#include "bots/store/command_patterns.hpp"

#include <fmt/format.h>

#include "core/text_rules.hpp"

namespace tarn::bots {

std::expected<std::vector<std::string>, std::string> check_command_patterns(const std::vector<std::string>& patterns) {
  std::vector<std::string> checked;
  for (const std::string& pattern : patterns) {
    const std::string_view trimmed = tarn_core::text::trim_unicode(pattern);
    if (trimmed.empty()) return std::unexpected(std::string("that command pattern is not allowed: it is empty"));
    if (tarn_core::text::char_count(trimmed) > kMaxPatternChars) {
      return std::unexpected(
          fmt::format("that command pattern is not allowed: a pattern can have up to {} characters", kMaxPatternChars));
    }
    checked.emplace_back(trimmed);
  }
  return checked;
}

}  // namespace tarn::bots
