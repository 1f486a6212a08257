#pragma once
// Turns terminal output, which arrives in arbitrary byte blocks, into UTF-8
// text without ever splitting a character between two results.

#include <string>
#include <string_view>

namespace pty_daemon {

struct Utf8StreamDecoder {
  std::string pending;  // at most the first 3 bytes of an incomplete sequence
};

namespace utf8_stream_decoder {

/// Appends `bytes` and returns all text that decodes so far: each maximal
/// invalid subsequence becomes U+FFFD; an incomplete tail stays pending.
std::string push_bytes(Utf8StreamDecoder& decoder, std::string_view bytes);

}  // namespace utf8_stream_decoder

namespace utf8 {

/// Result of validating a byte string as UTF-8.
struct Validation {
  size_t valid_prefix = 0;  // bytes that form complete, valid characters
  size_t error_length = 0;  // 0 when the rest is an incomplete sequence (or empty)
};

/// Validates `bytes`; stops at the first fault with the maximal-subpart length.
Validation validate(std::string_view bytes);

/// True when all of `bytes` is valid UTF-8.
inline bool is_valid(std::string_view bytes) {
  const Validation v = validate(bytes);
  return v.valid_prefix == bytes.size();
}

}  // namespace utf8
}  // namespace pty_daemon
