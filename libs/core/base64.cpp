/*
 * Encodes and decodes Base64 through libsodium, URL-safe without padding or standard with it. Each
 * public decoder checks its alphabet first, the standard one its padding too, and then hands the
 * text to a shared helper that answers nullopt for whatever libsodium refuses.
 */
#include "core/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstddef>

namespace tarn_core {
namespace {

bool alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::optional<std::string> decode(std::string_view text, int variant) {
  // Three spare bytes cover the rounding down: 7 characters give 5 + 3 = 8, and 5 are needed.
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium may stop early and still report success, so the end must also
  // be the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string base64url(std::string_view bytes) {
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(size - 1);  // the terminating zero
  return out;
}

// libsodium 1.0.18 reads every byte from 0x80 up as "_" (or "/"): the
// alphabet is checked here first.
std::optional<std::string> base64url_decode(std::string_view text) {
  if (!std::all_of(text.begin(), text.end(), [](char c) { return alnum(c) || c == '-' || c == '_'; })) {
    return std::nullopt;
  }
  return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // For empty or all-"=" text npos + 1 wraps to 0, so the body is empty.
  const std::size_t body = text.find_last_not_of('=') + 1;
  if (text.size() - body > 2) return std::nullopt;
  if (!std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(body),
                   [](char c) { return alnum(c) || c == '+' || c == '/'; })) {
    return std::nullopt;
  }
  return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

}  // namespace tarn_core
