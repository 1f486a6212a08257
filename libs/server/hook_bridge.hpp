#pragma once
// The attach stream of one remote terminal: it carries the daemon's snapshot,
// output and exit to the desktop and the desktop's input to the daemon, and
// the agent hooks that the host hub takes for the terminal's session.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/agents/hook_hub.hpp"
#include "pty_daemon/protocol.hpp"
#include "remote_wire/link_messages.hpp"
#include "server/channel_control.hpp"
#include "server/host_hub.hpp"
#include "server/link.hpp"

namespace tarn_server::hook_bridge {

inline constexpr std::size_t kHookQueueLimit = 32;
inline constexpr std::chrono::milliseconds kHookRoomWait{200};

/// The hooks the hub took for one attach stream and the stream has not sent yet.
class HookQueue {
 public:
  explicit HookQueue(std::chrono::milliseconds room_wait = kHookRoomWait) : room_wait_(room_wait) {}

  /// Queues `report`, waiting up to the room wait while the queue is full.
  /// False when it is shut, has overflowed, or stayed full (which marks it
  /// overflowed: it takes nothing more and the stream ends at its next flush).
  bool push(remote_wire::HookReport report);
  /// The oldest report, or none; false in `ok` once the queue has overflowed.
  std::optional<remote_wire::HookReport> take(bool& ok);
  /// Puts a report that could not be sent back in front.
  void put_back(remote_wire::HookReport report);
  /// The stream ended: the queue takes nothing more; what it held.
  std::vector<remote_wire::HookReport> shut();

 private:
  const std::chrono::milliseconds room_wait_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<remote_wire::HookReport> reports_;
  bool shut_ = false;
  bool overflowed_ = false;
};

/// The hub's sink for the session: queues every hook it is given.
class QueueSink final : public tarn_core::agents::HookSink {
 public:
  explicit QueueSink(std::shared_ptr<HookQueue> queue) : queue_(std::move(queue)) {}
  bool deliver(tarn_core::agents::HookEvent event) override;

 private:
  std::shared_ptr<HookQueue> queue_;
};

/// What the stream needs besides its channel's input.
struct StreamContext {
  Link& link;
  HostHub& hub;
  std::filesystem::path daemon_folder;
  std::chrono::milliseconds take_wait{2000};  // for the daemon's kept hooks at the start
};

/// The stream's thread body: runs until its control queue closes, the
/// desktop leaves the channel, the terminal exits or the link fails, then
/// gives undelivered hooks back to the daemon and closes the channel. Input
/// also comes through `lane` (when given) once the stream has attached.
void hook_bridge_thread(ControlReceiver controls, remote_wire::message::TerminalAttach attach, StreamContext context,
                        std::uint32_t channel, std::shared_ptr<InputLane> lane = nullptr);

/// Sends up to 32 queued hooks as agentHook events; false when the stream
/// must end (the queue overflowed or an event was refused).
bool flush_hook_queue(HookQueue& queue, Link& link, std::uint32_t channel, const std::string& session);

/// Sends a daemon's kept hooks in order; once one is refused the rest go back
/// to the daemon. True when none was refused. Unreadable ones are dropped.
bool replay_pending_hooks(const std::vector<pty_daemon::PendingEvent>& pending, Link& link, std::uint32_t channel,
                          const std::string& session, const std::filesystem::path& daemon_folder);

/// Hands one hook back to the daemon as a pending event of the session.
bool return_hook_to_daemon(const std::filesystem::path& daemon_folder, const std::string& session,
                           const remote_wire::HookReport& report);

}  // namespace tarn_server::hook_bridge
