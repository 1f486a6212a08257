#pragma once
// An unsigned 128-bit integer and its decimal text, for counts that a peer may
// send beyond 64 bits and that must come back unchanged.

#include <optional>
#include <string>
#include <string_view>

namespace tarn_core {

__extension__ typedef unsigned __int128 Uint128;

/// The value in plain decimal, without sign or leading zeros (up to 39 digits).
inline std::string uint128_text(Uint128 value) {
  char digits[40];
  std::size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return std::string(digits + at, sizeof digits - at);
}

/// Reads plain decimal digits; none for an empty text, any other character, or a value above 2^128 - 1.
inline std::optional<Uint128> parse_uint128(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr Uint128 kMax = ~Uint128{0};
  Uint128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace tarn_core
