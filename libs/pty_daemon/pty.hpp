#pragma once
// The pseudo-terminal layer: open a terminal pair, start a program on it as
// the session leader, read and write the controlling side, resize, read the
// foreground process group and wait for the child.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pty_daemon::pty {

/// What a session starts: the program (looked up on PATH), its arguments,
/// working folder and complete environment.
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> env;

  /// Sets `name` to `value`, replacing an existing entry in place.
  void set_env(const std::string& name, const std::string& value);
  /// Removes every entry named `name`.
  void remove_env(const std::string& name);
};

/// The daemon's own environment as ordered pairs.
std::vector<std::pair<std::string, std::string>> current_environment();

/// A started child and the controlling side of its terminal (close-on-exec).
struct Child {
  int master = -1;
  pid_t pid = -1;
};

/// Opens a terminal of `rows` by `cols` and starts `command` on it; gives the
/// child, or the English text of the open, chdir or exec failure.
std::expected<Child, std::string> spawn(const Command& command, uint16_t rows, uint16_t cols);

/// Sets the terminal size; gives the system's error text on failure.
std::expected<void, std::string> resize(int master, uint16_t rows, uint16_t cols);

/// The terminal's foreground process group, or none.
std::optional<pid_t> foreground_group(int master);

/// Writes all of `data`, retrying interrupted and partial writes.
std::expected<void, std::string> write_all(int fd, std::string_view data);

/// Waits for `pid` to end: its exit code (128 + signal number when a signal
/// ended it), or none when waiting failed.
std::optional<uint32_t> wait_exit(pid_t pid);

}  // namespace pty_daemon::pty
