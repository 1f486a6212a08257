#pragma once
// Whole seconds since the Unix epoch as the shared unsigned 32-bit count.

#include <chrono>
#include <cstdint>

namespace tarn_core {

using UnixSecs = std::uint32_t;

namespace unix_secs {

/// The wall clock now; 0 before the epoch, saturating at 4,294,967,295.
UnixSecs now_secs();

/// `time` in whole seconds (fraction dropped); 0 before the epoch,
/// saturating at 4,294,967,295.
UnixSecs secs_of(std::chrono::system_clock::time_point time);

}  // namespace unix_secs
}  // namespace tarn_core
