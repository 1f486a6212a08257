/*
 * Turns terminal errors into display text and IPC errors, and checks a size against the limits.
 */
#include "terminal/terminal_info.hpp"

#include <fmt/format.h>

namespace tarn::terminal {

std::string TerminalError::message() const {
  switch (kind) {
    case Kind::NotFound: return fmt::format("terminal not found: {}", detail);
    case Kind::Exited: return "the terminal process has exited";
    case Kind::MissingDirectory: return fmt::format("working directory does not exist: {}", detail);
    case Kind::InvalidSize: return "terminal size must be at least 1x1";
    case Kind::SpawnFailed: return fmt::format("could not start the terminal: {}", detail);
    case Kind::Io: return fmt::format("terminal I/O failed: {}", detail);
    case Kind::Message: return detail;
  }
  // Every enumerator returns above; this covers a `kind` holding any other value.
  return detail;
}

std::expected<void, TerminalError> check_size(std::uint16_t cols, std::uint16_t rows) {
  // Zero is tested first, so 0x5000 gives `InvalidSize` and not the range sentence.
  if (cols == 0 || rows == 0) return std::unexpected(TerminalError::invalid_size());
  // Screens this large are no real window; the emulators would hold them in memory.
  if (cols > kMaxTerminalDimension || rows > kMaxTerminalDimension) {
    // The limit itself passes: 4096x4096 is accepted, 4097x24 is not. The sentence travels as a
    // `Message` error, which `message()` returns unchanged.
    return std::unexpected(
        TerminalError::text(fmt::format("Terminal dimensions must be between 1 and {}", kMaxTerminalDimension)));
  }
  return {};
}

error::IpcError to_ipc_error(TerminalError error) {
  using error::IpcErrorKind;
  // The remaining kinds share `Terminal`, so past this point only the message text tells a bad
  // folder from a failed start.
  const IpcErrorKind kind = error.kind == TerminalError::Kind::NotFound ? IpcErrorKind::TerminalNotFound
                            : error.kind == TerminalError::Kind::Exited ? IpcErrorKind::TerminalNotRunning
                                                                         : IpcErrorKind::Terminal;
  return error::IpcError{kind, error.message()};
}

}  // namespace tarn::terminal
