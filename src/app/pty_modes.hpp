#pragma once
// The two terminal-daemon modes of the program: `--pty-daemon <folder>` runs
// the daemon; `--pty-session <folder> [command]` opens one session in it.

#include <optional>

#include "app/entry.hpp"

namespace tarn {

/// Declines unless the first argument is "--pty-daemon"; else runs the daemon
/// in the folder that follows: 0 when it ended normally (or the folder was
/// held), 1 on failure, 2 with the usage line when the folder is missing.
std::optional<int> pty_daemon_mode(const Args& args);

/// Declines unless the first argument is "--pty-session"; else opens a shell
/// session in the folder that follows (starting the daemon when none answers),
/// types the joined command into it and prints the session id: 0, 1 with
/// "tarn: {message}", 2 with the usage line.
std::optional<int> pty_session_mode(const Args& args, const PtySessionContext& context);

}  // namespace tarn
