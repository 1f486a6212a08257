#pragma once
// Acting on the processes behind sessions: hibernate and wake, kill with a
// hang-up and a forced kill, the foreground group, usage, outside sessions.

#include <optional>
#include <string>
#include <vector>

#include "pty_daemon/session.hpp"

namespace pty_daemon::server {

/// How long hibernate and wake watch the foreground group change hands.
inline constexpr std::chrono::milliseconds kHandOverWait{1000};
inline constexpr std::chrono::milliseconds kHandOverPoll{5};

/// Stops the terminal's foreground job (or the shell); "the shell's process is
/// unknown" without a usable pid, "the session has ended" once it exited.
std::expected<void, std::string> hibernate(Server& server, const std::string& id);

/// Resumes a hibernated session: types "fg" when the shell took the terminal
/// back, else continues the stopped groups. Nothing when not hibernated.
void wake_session(Session& session);

/// Hangs up the foreground group and the shell's group (SIGKILL 3 s later for
/// those still there); nothing for an exited session.
void kill_session(Session& session);

/// The terminal's foreground process group, or none.
std::optional<pid_t> foreground(Session& session);

/// Memory and processor time of every running session's process tree.
std::vector<SessionUsage> session_usage(Server& server);

/// Keeps the outside sessions that still run, in order; forgets the others.
std::vector<OutsideSession> prune_outside_sessions(Server& server, std::vector<OutsideSession> recorded);

/// The outside list for the `outside` request; empty without a database.
std::vector<OutsideSession> outside_sessions(Server& server);

/// Takes every session out of the table and kills each.
void shutdown_sessions(Server& server);

/// Sets the shutdown flag and wakes the accept loop, which then ends.
void stop_serving(Server& server);

/// Sessions in the table whose program has not exited.
size_t count_running_sessions(Server& server);

}  // namespace pty_daemon::server
