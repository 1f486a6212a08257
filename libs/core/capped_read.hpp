#pragma once
// Reading a child's output stream without blocking, keeping only up to a cap.

#include <cstddef>
#include <string>

namespace tarn_core::capped_read {

/// One output stream as it is gathered: the bytes kept and whether more came.
struct Stream {
  std::string bytes;
  std::size_t cap = 0;
  bool truncated = false;  // bytes past the cap came and were dropped
};

enum class State { Open, Ended, Failed };

struct Drained {
  State state = State::Open;
  int error = 0;       // the read's errno when Failed
  bool moved = false;  // a byte came
};

/// Reads what the non-blocking `fd` has now into `stream`, keeping at most its
/// cap; answers whether the stream is still open, ended, or failed to read.
Drained drain(int fd, Stream& stream);

}  // namespace tarn_core::capped_read
