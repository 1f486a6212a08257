#pragma once
// Signals to the process groups behind a session: hang-up with a forced kill
// after a grace time, stop and continue.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <system_error>
#include <vector>

namespace pty_daemon::process_group {

using Groups = std::vector<pid_t>;

/// How long the reaper waits after SIGHUP before SIGKILL.
inline constexpr std::chrono::milliseconds kGraceTime{3000};
/// How often the reaper probes whether the groups are gone.
inline constexpr std::chrono::milliseconds kProbeInterval{50};

/// Sends SIGHUP to each group, then starts the detached "pty-reaper" thread on
/// them; gives the thread's start error (then no SIGKILL follows).
std::expected<void, std::error_code> hang_up_groups(Groups groups);

/// Body of "pty-reaper": waits up to the grace time for every group to vanish,
/// then sends SIGKILL to each group that still answers signal 0.
void reap_groups(const Groups& groups);

/// Blocks until every reaper started so far has finished (each within the
/// grace time): a daemon that ends must still force its sessions' processes.
void wait_for_reapers();

/// Sends SIGSTOP to each group; errors are ignored.
void stop_groups(const Groups& groups);

/// Sends SIGCONT to each group; errors are ignored.
void continue_groups(const Groups& groups);

/// True while the group answers signal 0 (anything but ESRCH counts as alive).
bool group_exists(pid_t group);

}  // namespace pty_daemon::process_group
