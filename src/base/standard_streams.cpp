#include "base/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarn {

std::expected<StandardStreams, std::error_code> open_closed_standard_streams() {
  StandardStreams closed;
  bool* const flags[] = {&closed.input_closed, &closed.output_closed, &closed.error_closed};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Every lower descriptor is open, so the open takes `fd`; it stays
    // inheritable, as a standard stream is.
    if (::open("/dev/null", O_RDWR) < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    *flags[fd] = true;
  }
  return closed;
}

}  // namespace tarn
