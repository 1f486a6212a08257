#include "core/descriptors.hpp"

#include <sys/resource.h>

namespace tarn_core::descriptors {

std::size_t raise_soft_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = limit.rlim_max;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace tarn_core::descriptors
