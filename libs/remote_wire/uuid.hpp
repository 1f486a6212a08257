#pragma once
// Request, journal and tool-call identifiers on the link: written as 36
// lowercase hyphenated characters, read from any of the usual text forms.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace remote_wire {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

/// Reads 32 hexadecimal digits, plain or hyphenated 8-4-4-4-12, also in braces
/// or after "urn:uuid:", in either case. The failure says what is wrong.
std::expected<Uuid, std::string> parse_uuid(std::string_view text);

/// A new random identifier (version 4).
Uuid random_uuid();

/// The 36-character lowercase hyphenated form.
std::string uuid_text(const Uuid& id);

}  // namespace remote_wire

template <>
struct tarn_core::json::detail::Codec<remote_wire::Uuid> {
  static bool read(const Value& v, remote_wire::Uuid& out, ReadContext& cx);
  static Value to_value(const remote_wire::Uuid& id) { return Value(remote_wire::uuid_text(id)); }
  static void write(std::string& out, const remote_wire::Uuid& id) { write_string(out, remote_wire::uuid_text(id)); }
};
