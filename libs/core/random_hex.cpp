/*
 * Draws bytes from getrandom until the buffer is full, then writes each as two digits, high half
 * first: 0x0f gives "0f".
 */
#include "core/random_hex.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace tarn_core {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> drawn(bytes);
  std::size_t have = 0;
  while (have < bytes) {
    const ssize_t got = ::getrandom(drawn.data() + have, bytes - have, 0);
    if (got < 0 && errno == EINTR) continue;
    // A failure partway drops the bytes already drawn, so no shortened text is returned.
    if (got <= 0) return {};
    have += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes);
  for (const unsigned char byte : drawn) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

}  // namespace tarn_core
