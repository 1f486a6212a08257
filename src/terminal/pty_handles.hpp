#pragma once
// The pseudo-terminal handles a session runs on, wherever the pseudo-terminal
// lives: in this process or in the terminal daemon. Reading, waiting and
// writing happen on different threads at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::terminal {

struct ShellCommand {
  std::string program;
  std::vector<std::string> args;
};

/// What a local session starts with (built by the manager).
struct LaunchSpec {
  std::string folder;
  ShellCommand shell;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> command;  // as the caller gave it
  std::optional<std::string> input;    // typed into the shell after start
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

/// The daemon's replay of a screen, and how many bytes of the session's
/// output its text holds (what came before shows only in its effect); none
/// from a daemon that does not say.
struct Replay {
  std::string data;
  std::optional<std::uint64_t> kept;
};

/// Output as the daemon numbers it: `through` is the number of the daemon's
/// chunk this output ends with.
struct NumberedOutput {
  std::string data;
  std::uint32_t through = 0;
};

class PtyHandles {
 public:
  virtual ~PtyHandles() = default;
  /// Blocks for output: the byte count, 0 at the end of the stream, or the failure.
  virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
  /// Writes all of `bytes`; the failure's text otherwise.
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
  /// Sets the terminal size.
  virtual std::expected<void, std::string> resize(std::uint16_t rows, std::uint16_t cols) = 0;
  /// Ends the session's processes (hang-up); errors are the caller's to drop.
  virtual std::expected<void, std::string> kill() = 0;
  /// Blocks until the process ends: its exit code, or the reason none is known.
  virtual std::expected<std::int32_t, std::string> wait() = 0;
  /// Lets go of the pseudo-terminal without ending its process: ends read and
  /// wait. A daemon session keeps running in the daemon.
  virtual void release() = 0;
  virtual std::optional<std::uint32_t> pid() const = 0;
  virtual bool daemon_backed() const = 0;
  /// True when the pseudo-terminal lives on an SSH host: an end without an
  /// exit code can be rejoined there.
  virtual bool remote() const { return false; }
  /// True when the session ended only for this desktop (it let go, or its
  /// host's connection closed): nothing is reported.
  virtual bool end_unreported() const { return false; }
  /// True when the daemon numbers the output and answers snapshot_through
  /// (one older than this desktop may not): the scrollback need not be kept here.
  virtual bool numbered() const { return false; }
  /// Numbered only: blocks for the next output message, whole; none at the
  /// end of the stream.
  virtual std::expected<std::optional<NumberedOutput>, std::string> read_numbered() {
    return std::unexpected(std::string("output is not numbered here"));
  }
  /// Numbered only: the replay the daemon gives right after its chunk
  /// `through` (0: before any output).
  virtual std::expected<Replay, std::string> snapshot_through(std::uint32_t) {
    return std::unexpected(std::string("no daemon holds this scrollback"));
  }
};

}  // namespace tarn::terminal
