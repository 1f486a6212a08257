/*
 * Drains a non-blocking descriptor into a capped buffer until it would block, ends or fails.
 */
#include "core/capped_read.hpp"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

namespace tarn_core::capped_read {

Drained drain(int fd, Stream& stream) {
  Drained drained;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      drained.moved = true;
      // With a cap of 10, a first read of 16 bytes keeps 10 and sets truncated. Later reads find
      // no room but go on, so the writer's pipe is still emptied.
      const std::size_t room = stream.cap > stream.bytes.size() ? stream.cap - stream.bytes.size() : 0;
      const std::size_t take = std::min<std::size_t>(room, static_cast<std::size_t>(n));
      stream.bytes.append(buffer, take);
      if (take < static_cast<std::size_t>(n)) stream.truncated = true;
      continue;
    }
    if (n == 0) {
      drained.state = State::Ended;
      return drained;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return drained;
    drained.state = State::Failed;
    drained.error = errno;
    return drained;
  }
}

}  // namespace tarn_core::capped_read
