#pragma once
// The host daemon's hooks of terminals that no desktop is attached to: an
// agent's turn that ends while the desktop is closed would otherwise leave
// its badge at Working on the next start. Kept in memory, as the daemon
// itself outlives links but not the host; it keeps no outside sessions.

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pty_daemon/session_history.hpp"

namespace tarn_server {

/// Hooks kept at most, over all sessions; the oldest go first.
inline constexpr std::size_t kKeptHookLimit = 1024;

class KeptHooks final : public pty_daemon::SessionHistory {
 public:
  explicit KeptHooks(std::size_t limit = kKeptHookLimit) : limit_(limit) {}

  std::expected<void, std::string> record_event(const std::string& session, const std::string& harness,
                                                const std::string& payload) override;
  std::expected<std::vector<pty_daemon::PendingEvent>, std::string> take_events(const std::string& session) override;
  // Outside sessions are not kept: none are listed, and adopting one fails as in a daemon without a history.
  std::expected<void, std::string> record_outside(const std::string&, const std::string&,
                                                  const std::string&) override {
    return {};
  }
  std::expected<void, std::string> forget_outside(const std::string&) override;
  std::expected<std::vector<pty_daemon::OutsideSession>, std::string> list_outside() override { return {}; }

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::deque<std::pair<std::string, pty_daemon::PendingEvent>> events_;
};

/// The daemon's history opener for the host.
std::unique_ptr<pty_daemon::SessionHistory> open_kept_hooks();

}  // namespace tarn_server
