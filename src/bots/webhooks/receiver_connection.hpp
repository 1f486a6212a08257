#pragma once
// The receiver's shared parts and one served connection: its limits, the
// request checks in order, the hand-over to the intake and the reply.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bots/webhooks/webhook_state.hpp"

namespace tarn::bots::trigger_webhook_receiver {

inline constexpr std::size_t kConnectionLimit = 16;
inline constexpr int kDeliveryLimit = 4;

class ServedConnection;

/// Everything one receiver runs on. The connections and counters are
/// touched on the receiver's thread only; the connections end with `io`, so
/// they are declared before it.
struct ReceiverCore {
  ReceiverCore(std::weak_ptr<WebhookState> state, AdmissionPredicate admit)
      : state(std::move(state)), admit(std::move(admit)) {}

  /// Ends the accept loop and every connection; callable from any thread.
  void stop() {
    ended.store(true);
    io.stop();
  }

  /// Called last on the receiver's thread, once its pool has finished.
  void mark_finished() {
    {
      std::lock_guard lock(finished_lock);
      finished = true;
    }
    finished_changed.notify_all();
  }
  /// Keeps why the listener failed, then ends; on the receiver's thread.
  void stop_for_good(std::string why) {
    {
      std::lock_guard lock(finished_lock);
      stopped_for_good = std::move(why);
    }
    stop();
  }
  /// Why the listener failed, once it has.
  std::optional<std::string> stop_reason() {
    std::lock_guard lock(finished_lock);
    return stopped_for_good;
  }

  /// Waits up to `limit` for the thread to have let go of its port and pool.
  bool wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock lock(finished_lock);
    return finished_changed.wait_for(lock, limit, [this] { return finished; });
  }

  std::weak_ptr<WebhookState> state;
  AdmissionPredicate admit;
  std::vector<ServedConnection*> served;  // the places taken
  int deliveries = 0;
  bool paused = false;                    // newcomers wait in the backlog for a place
  bool short_of_descriptors = false;      // accepting waits until the system has some again
  std::atomic<bool> ended{false};
  std::mutex finished_lock;
  std::condition_variable finished_changed;
  bool finished = false;  // under finished_lock
  std::optional<std::string> stopped_for_good;  // under finished_lock
  boost::asio::io_context io{1};
  boost::asio::ip::tcp::acceptor acceptor{io};
  boost::asio::steady_timer retry{io};
  boost::asio::thread_pool pool{4};
};

/// Serves one accepted socket until it closes, fails or its 12 s are up.
void serve_connection(ReceiverCore& core, boost::asio::ip::tcp::socket socket);

/// What `make_room` could do.
struct Room {
  bool freed = false;
  /// Not freed: when a connection may next be turned away; none while every
  /// connection is being served, so only one that ends frees a place.
  std::optional<std::chrono::steady_clock::time_point> next;
};

/// With every place taken: frees the place of the connection whose request
/// head or body has sent the fewest bytes for the longest, once it has had
/// its grace: a while for a head (or for the peer's close after the answer),
/// and for a body half a second more than it has come at 1 KiB a second. A sender
/// still on its head or body is answered 503.
Room make_room(ReceiverCore& core);

/// Told by a connection that gives up its place or starts to wait (for a
/// head or body, or for its peer to close), so a newcomer may get a place; the
/// accept loop's own.
void places_changed(ReceiverCore& core);

}  // namespace tarn::bots::trigger_webhook_receiver
