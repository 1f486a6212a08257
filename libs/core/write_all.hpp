#pragma once
// Writing a whole buffer to a descriptor, across short writes and signals.

#include <cerrno>
#include <cstddef>
#include <string_view>

#include <unistd.h>

namespace tarn_core {

/// Writes all of `bytes` to `fd`; false when a write fails or writes nothing.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace tarn_core
