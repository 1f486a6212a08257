#pragma once
// Descriptors 0-2 of a program started with some of them closed: each gets
// /dev/null, so that no file the program opens later takes a standard
// stream's number and receives what was meant for the stream.

#include <expected>
#include <system_error>

namespace tarn {

/// Which standard streams were closed when the program started.
struct StandardStreams {
  bool input_closed = false;
  bool output_closed = false;
  bool error_closed = false;
};

/// Opens /dev/null on each of descriptors 0-2 that is closed; which ones
/// were, or the error of an open that failed (the later ones stay closed).
std::expected<StandardStreams, std::error_code> open_closed_standard_streams();

}  // namespace tarn
