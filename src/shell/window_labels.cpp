/*
 * Reads window labels strictly: everything after the prefix must be one number that fits 32 bits.
 */
#include "shell/window_labels.hpp"

#include <charconv>

namespace tarn::shell {

std::optional<std::uint32_t> page_window_id(std::string_view label) {
  if (!label.starts_with(kPageWindowPrefix)) {
    return std::nullopt;
  }
  std::string_view digits = label.substr(kPageWindowPrefix.size());
  // from_chars accepts no plus sign, so one is dropped here; a second, as in "++7", still fails.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // An end short of the text means trailing characters, as in "7x".
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return id;
}

bool is_app_window_label(std::string_view label) {
  return label == kMainWindowLabel || label == "browser" || page_window_id(label).has_value();
}

}  // namespace tarn::shell
