/*
 * Holds hook events in one deque shared by all sessions, in arrival order and under one mutex:
 * recording appends at the back, and taking moves one session's events out and erases their
 * entries.
 */
#include "server/kept_hooks.hpp"

#include <algorithm>

namespace tarn_server {

std::expected<void, std::string> KeptHooks::record_event(const std::string& session, const std::string& harness,
                                                         const std::string& payload) {
  std::lock_guard lock(mutex_);
  // With a limit of zero the next line would pop from an empty deque.
  if (limit_ == 0) return {};
  if (events_.size() >= limit_) events_.pop_front();
  events_.emplace_back(session, pty_daemon::PendingEvent{harness, payload});
  return {};
}

std::expected<std::vector<pty_daemon::PendingEvent>, std::string> KeptHooks::take_events(const std::string& session) {
  std::lock_guard lock(mutex_);
  std::vector<pty_daemon::PendingEvent> taken;
  for (auto& [owner, event] : events_) {
    if (owner == session) taken.push_back(std::move(event));
  }
  // The loop above moved only the events, so the session keys still match here.
  std::erase_if(events_, [&](const auto& entry) { return entry.first == session; });
  return taken;
}

std::expected<void, std::string> KeptHooks::forget_outside(const std::string&) {
  return std::unexpected(std::string("the daemon's database is unavailable"));
}

std::unique_ptr<pty_daemon::SessionHistory> open_kept_hooks() { return std::make_unique<KeptHooks>(); }

}  // namespace tarn_server
