/*
 * Turns 16-byte identifiers into text and back. parse_uuid strips an optional wrapper, settles on
 * 32 or 36 characters and then fills the bytes digit by digit, while uuid_text goes the other way
 * and yields a single spelling. The JSON codec's read sends a string through parse_uuid, carries
 * its error text into the reading failure and assigns the output only on success.
 */
#include "remote_wire/uuid.hpp"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace remote_wire {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Uuid random_uuid() {
  // One generator per thread, so concurrent callers share no generator state and need no lock.
  thread_local boost::uuids::random_generator generate;
  const boost::uuids::uuid made = generate();
  Uuid id;
  std::copy(made.begin(), made.end(), id.bytes.begin());
  return id;
}

std::expected<Uuid, std::string> parse_uuid(std::string_view text) {
  if (text.starts_with("urn:uuid:")) {
    text.remove_prefix(9);
    if (text.size() != 36) return std::unexpected(fmt::format("invalid length: expected 36, found {}", text.size()));
  } else if (text.starts_with('{')) {
    if (text.size() != 38 || !text.ends_with('}')) return std::unexpected("invalid braced form");
    text = text.substr(1, 36);
  }
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) {
    return std::unexpected(fmt::format("invalid length: expected 32 or 36, found {}", text.size()));
  }
  Uuid id;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      // Positions in failures count from 1 in the text left after the wrapper is stripped.
      if (c != '-') return std::unexpected(fmt::format("invalid group separator at {}", i + 1));
      continue;
    }
    const int d = hex_digit(c);
    if (d < 0) return std::unexpected(fmt::format("invalid character at {}", i + 1));
    // The high digit comes first: "9d" makes the byte 0x09, then 0x09 << 4 | 0xd = 0x9d. Hyphens
    // do not advance `digits`, so 36 characters also give 32 digits and exactly fill the 16 bytes.
    id.bytes[digits / 2] = static_cast<std::uint8_t>(id.bytes[digits / 2] << 4 | d);
    ++digits;
  }
  return id;
}

std::string uuid_text(const Uuid& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[id.bytes[i] >> 4]);
    out.push_back(kHex[id.bytes[i] & 0xf]);
  }
  return out;
}

}  // namespace remote_wire

bool tarn_core::json::detail::Codec<remote_wire::Uuid>::read(const Value& v, remote_wire::Uuid& out, ReadContext& cx) {
  const std::string* s = v.as_string();
  if (s == nullptr) {
    return cx.fail(invalid_type(v, "a formatted UUID string"), v.is_object() || v.is_array() ? Anchor::Start : Anchor::End);
  }
  auto id = remote_wire::parse_uuid(*s);
  if (!id) return cx.fail("UUID parsing failed: " + id.error());
  out = *id;
  return true;
}
