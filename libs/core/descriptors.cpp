#include "core/descriptors.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace tarn_core::descriptors {

bool is_shortage(int code) { return code == EMFILE || code == ENFILE; }

std::string error_text(int code) { return is_shortage(code) ? std::string(kOutOfDescriptors) : std::strerror(code); }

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
