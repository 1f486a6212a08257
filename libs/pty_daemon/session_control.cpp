/*
 * Stops, resumes, hangs up and measures the processes behind terminal sessions. hibernate records
 * in the session which group it stopped and whether the shell took the terminal back; wake_session
 * and kill_session take that record out, so one stop is undone once. The record and the exit state
 * are read and changed under the session's lock. Where locks nest here, sessions_lock comes before
 * a session's lock, and that before its control_lock.
 */
#include "pty_daemon/session_control.hpp"

#include <climits>
#include <thread>

#include "pty_daemon/process_group.hpp"
#include "pty_daemon/process_table.hpp"

namespace pty_daemon::server {

namespace {

// Polls the foreground group until `wanted` holds the terminal or the wait ends.
bool wait_for_foreground(Session& session, pid_t wanted) {
  const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
  while (true) {
    if (foreground(session) == wanted) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kHandOverPoll);
  }
}

bool is_running(Session& session) {
  std::lock_guard lock(session.lock);
  return !session.output.exit.exited;
}

}  // namespace

std::optional<pid_t> foreground(Session& session) {
  // hibernate gets here with session.lock held, so code holding control_lock must not take
  // session.lock.
  std::lock_guard control(session.control_lock);
  return pty::foreground_group(session.master);
}

std::expected<void, std::string> hibernate(Server& server, const std::string& id) {
  auto session = find_session(server, id);
  if (!session) return std::unexpected(session.error());
  Session& s = **session;
  // A larger value would turn negative in the cast to pid_t.
  if (!s.pid || *s.pid > static_cast<uint32_t>(INT_MAX)) {
    return std::unexpected(std::string("the shell's process is unknown"));
  }
  const pid_t shell = static_cast<pid_t>(*s.pid);
  const std::optional<pid_t> group = foreground(s);
  // Held through the hand-over wait below, so a concurrent wake_session cannot take the group
  // before resume_with_fg is settled.
  std::lock_guard lock(s.lock);
  if (s.output.exit.exited) return std::unexpected(std::string("the session has ended"));
  // Stopping again would lose the job: with job 500 stopped and shell 400 back in front, a second
  // pass would record 400 in place of 500.
  if (!s.output.stopped_groups.empty()) return {};
  const pid_t target = group.value_or(shell);
  process_group::stop_groups({target});
  s.output.stopped_groups = {target};
  // A job stopped under an interactive shell hands the terminal back to it;
  // then only "fg" resumes it in the foreground.
  s.output.resume_with_fg = target != shell && wait_for_foreground(s, shell);
  return {};
}

void wake_session(Session& session) {
  std::vector<pid_t> groups;
  bool with_fg = false;
  {
    std::lock_guard lock(session.lock);
    // Taking the record out under the lock lets just one of several concurrent callers resume the
    // job.
    groups = std::exchange(session.output.stopped_groups, {});
    with_fg = std::exchange(session.output.resume_with_fg, false);
  }
  if (groups.empty()) return;
  if (with_fg) {
    (void)session.input.offer("fg\r", std::chrono::milliseconds(0));
    // Input the caller writes next is then meant for the job, not the shell. After kHandOverWait
    // it returns all the same.
    wait_for_foreground(session, groups.front());
    return;
  }
  process_group::continue_groups(groups);
}

void kill_session(Session& session) {
  std::vector<pid_t> stopped;
  {
    std::lock_guard lock(session.lock);
    // The system may give an ended program's pid to another process.
    if (session.output.exit.exited) return;
    stopped = std::exchange(session.output.stopped_groups, {});
    session.output.resume_with_fg = false;
  }
  // Stopped jobs must run to receive the hang-up.
  process_group::continue_groups(stopped);
  std::vector<pid_t> groups;
  // A foreground job has its own group: job 500 under shell 400 gives {500, 400}, a shell at its
  // prompt just {400}.
  if (auto group = foreground(session)) groups.push_back(*group);
  if (session.pid && *session.pid <= static_cast<uint32_t>(INT_MAX)) {
    const pid_t shell = static_cast<pid_t>(*session.pid);
    if (std::find(groups.begin(), groups.end(), shell) == groups.end()) groups.push_back(shell);
  }
  (void)process_group::hang_up_groups(std::move(groups));
}

std::vector<SessionUsage> session_usage(Server& server) {
  std::vector<std::pair<std::string, std::optional<uint32_t>>> running;
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(server.sessions_lock);
    for (const auto& [id, session] : server.sessions) sessions.push_back(session);
  }
  // Runs after sessions_lock is released, because a session's lock can be held for about a second
  // by hibernate.
  for (const auto& session : sessions) {
    if (is_running(*session)) running.emplace_back(session->id, session->pid);
  }
  const ProcessTable table = process_table::refresh();
  std::vector<SessionUsage> out;
  out.reserve(running.size());
  for (const auto& [id, pid] : running) {
    SessionUsage usage{id, 0, 0};
    // A running session without a pid is still listed, with zero usage.
    if (pid) {
      const TreeUsage sum = process_tree_usage(table, static_cast<pid_t>(*pid));
      usage.memory_kib = sum.memory_bytes / 1024;
      usage.cpu_millis = sum.cpu_millis;
    }
    out.push_back(std::move(usage));
  }
  return out;
}

std::vector<OutsideSession> prune_outside_sessions(Server& server, std::vector<OutsideSession> recorded) {
  std::vector<OutsideSession> kept;
  for (auto& entry : recorded) {
    std::shared_ptr<Session> session;
    {
      std::lock_guard lock(server.sessions_lock);
      if (auto it = server.sessions.find(entry.id); it != server.sessions.end()) session = it->second;
    }
    if (session && is_running(*session)) {
      kept.push_back(std::move(entry));
      continue;
    }
    std::lock_guard lock(server.history_lock);
    // A failed removal is ignored; the entry is left out of the result either way.
    if (server.history) (void)server.history->forget_outside(entry.id);
  }
  return kept;
}

std::vector<OutsideSession> outside_sessions(Server& server) {
  std::vector<OutsideSession> recorded;
  {
    // Released before the call to prune_outside_sessions, which takes history_lock itself.
    std::lock_guard lock(server.history_lock);
    if (!server.history) return {};
    auto listed = server.history->list_outside();
    if (!listed) return {};
    recorded = std::move(*listed);
  }
  return prune_outside_sessions(server, std::move(recorded));
}

void shutdown_sessions(Server& server) {
  std::vector<std::shared_ptr<Session>> taken;
  {
    std::lock_guard lock(server.sessions_lock);
    // The moved-from entries are null until the clear, which the same lock hides from other
    // threads.
    for (auto& [id, session] : server.sessions) taken.push_back(std::move(session));
    server.sessions.clear();
  }
  for (const auto& session : taken) kill_session(*session);
}

void stop_serving(Server& server) {
  // Set before the ring, so the woken loop finds the flag.
  server.shutdown.store(true);
  ring(server.wakeup);
}

size_t count_running_sessions(Server& server) {
  std::lock_guard lock(server.sessions_lock);
  size_t count = 0;
  for (const auto& [id, session] : server.sessions) {
    std::lock_guard session_lock(session->lock);
    if (!session->output.exit.exited) ++count;
  }
  return count;
}

}  // namespace pty_daemon::server
