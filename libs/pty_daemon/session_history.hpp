#pragma once
// What the daemon's requests need of a session history: hook events parked
// for a session and the sessions started outside the desktop app. A daemon
// without one refuses the requests that need it.

#include <expected>
#include <string>
#include <vector>

#include "pty_daemon/protocol.hpp"

namespace pty_daemon {

class SessionHistory {
 public:
  virtual ~SessionHistory() = default;
  /// Keeps one hook event of `session`, received now.
  virtual std::expected<void, std::string> record_event(const std::string& session, const std::string& harness,
                                                        const std::string& payload) = 0;
  /// The session's events in arrival order, forgotten as they are handed out.
  virtual std::expected<std::vector<PendingEvent>, std::string> take_events(const std::string& session) = 0;
  /// Records (or replaces) one outside session created now.
  virtual std::expected<void, std::string> record_outside(const std::string& id, const std::string& cwd,
                                                          const std::string& program) = 0;
  /// Forgets one outside session; none there is no failure.
  virtual std::expected<void, std::string> forget_outside(const std::string& id) = 0;
  /// Every outside session, by creation time and then id.
  virtual std::expected<std::vector<OutsideSession>, std::string> list_outside() = 0;
};

}  // namespace pty_daemon
