/*
 * Makes the tag with a single OpenSSL call, then spells each byte as two digits, high half first,
 * so 0x0f becomes "0f" and the leading zero is kept.
 */
#include "bots/connections/delivery_signature.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace tarn::bots::bot_connections {

std::string delivery_signature(std::string_view secret, std::string_view signed_text) {
  std::array<unsigned char, 32> tag{};
  unsigned int length = 0;
  const unsigned char* made =
      HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), tag.data(), &length);
  // A failed HMAC signs nothing: the empty text matches no signature.
  if (made == nullptr || length != tag.size()) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char byte : tag) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

}  // namespace tarn::bots::bot_connections
