#pragma once
// Whole seconds since the Unix epoch: the shared unsigned 32-bit count, and
// the signed sums and date-time texts of token lifetimes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarn_core {

using UnixSecs = std::uint32_t;

namespace unix_secs {

/// The wall clock now; 0 before the epoch, saturating at 4,294,967,295.
UnixSecs now_secs();

/// `time` in whole seconds (fraction dropped); 0 before the epoch,
/// saturating at 4,294,967,295.
UnixSecs secs_of(std::chrono::system_clock::time_point time);

/// `now` + `seconds`, held at the signed 64-bit limits.
std::int64_t saturating_add(std::int64_t now, std::int64_t seconds);

/// An RFC 3339 date-time as signed Unix seconds (UTC, fraction dropped).
std::optional<std::int64_t> rfc3339_seconds(std::string_view text);

}  // namespace unix_secs
}  // namespace tarn_core
