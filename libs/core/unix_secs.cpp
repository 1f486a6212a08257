#include "core/unix_secs.hpp"

#include <limits>

namespace tarn_core::unix_secs {

UnixSecs now_secs() { return secs_of(std::chrono::system_clock::now()); }

UnixSecs secs_of(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) {
    return 0;
  }
  // duration_cast truncates toward zero, which for a positive span drops the fraction.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  constexpr auto kMax = std::numeric_limits<UnixSecs>::max();
  return secs >= static_cast<long long>(kMax) ? kMax : static_cast<UnixSecs>(secs);
}

}  // namespace tarn_core::unix_secs
