#pragma once
// Base64 in its two alphabets, read strictly: one spelling per byte string.

#include <optional>
#include <string>
#include <string_view>

namespace tarn_core {

/// base64url without padding.
std::string base64url(std::string_view bytes);
/// Strict: URL-safe alphabet, no "=" padding, no non-zero trailing bits.
std::optional<std::string> base64url_decode(std::string_view text);
/// Strict standard Base64: "+" and "/", the "=" padding required, no
/// non-zero trailing bits, nothing else (no white space).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tarn_core
