#pragma once
// Starting a terminal daemon process: `program --pty-daemon <folder>` in a
// session of its own, detached from the caller's streams, reaped by a thread.

#include <expected>
#include <filesystem>
#include <string>

namespace pty_daemon::client {

/// Starts `program --pty-daemon folder` detached, its streams on /dev/null; a
/// thread reaps it when it ends. The spawn failure's text otherwise.
std::expected<void, std::string> spawn_daemon_process(const std::filesystem::path& program,
                                                      const std::filesystem::path& folder);

}  // namespace pty_daemon::client
