#include "pty_daemon/process_group.hpp"
#include "core/thread_name.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pty_daemon::process_group {

namespace {

// killpg with 0 or 1 would reach the daemon's own group or every process:
// such ids never name a session's group.
void signal_groups(const Groups& groups, int signal) {
  for (pid_t group : groups) {
    if (group > 1) ::killpg(group, signal);
  }
}

std::mutex g_reapers_mutex;
std::condition_variable g_reapers_done;
int g_reapers = 0;

void reaper_finished() {
  std::lock_guard lock(g_reapers_mutex);
  if (--g_reapers == 0) g_reapers_done.notify_all();
}

bool groups_end_within(const Groups& groups, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    bool any = false;
    for (pid_t group : groups) any = any || group_exists(group);
    if (!any) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kProbeInterval);
  }
}

}  // namespace

bool group_exists(pid_t group) {
  if (group <= 1) return false;
  return ::killpg(group, 0) == 0 || errno != ESRCH;
}

void stop_groups(const Groups& groups) { signal_groups(groups, SIGSTOP); }

void continue_groups(const Groups& groups) { signal_groups(groups, SIGCONT); }

void reap_groups(const Groups& groups) {
  if (groups_end_within(groups, kGraceTime)) return;
  for (pid_t group : groups) {
    if (group_exists(group)) ::killpg(group, SIGKILL);
  }
  // A kill takes effect a moment later and the session's waiter reaps it:
  // the daemon must not end while the process is still dying.
  (void)groups_end_within(groups, kGraceTime);
}

std::expected<void, std::error_code> hang_up_groups(Groups groups) {
  signal_groups(groups, SIGHUP);
  {
    std::lock_guard lock(g_reapers_mutex);
    ++g_reapers;
  }
  try {
    std::thread reaper([groups = std::move(groups)] {
      tarn_core::name_this_thread("pty-reaper");
      reap_groups(groups);
      reaper_finished();
    });
    reaper.detach();
  } catch (const std::system_error& error) {
    reaper_finished();
    return std::unexpected(error.code());
  }
  return {};
}

void wait_for_reapers() {
  std::unique_lock lock(g_reapers_mutex);
  g_reapers_done.wait(lock, [] { return g_reapers == 0; });
}

}  // namespace pty_daemon::process_group
