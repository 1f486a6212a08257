#pragma once
// The page events that feed the desktop's console and network logs, held
// back while the desktop reads slower than a page logs. The desktop keeps
// only the newest entries of each log, so what it would drop anyway goes
// here first, and a note in the console says how much; replies and every
// other message never wait behind these.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "browser_protocol/host_protocol.hpp"

namespace tarn_browser_host {

namespace bp = browser_protocol;

using Clock = std::chrono::steady_clock;

/// Which of the desktop's logs an event feeds.
enum class LogKind { Console, Network };

/// The log that `method` feeds: the console for console calls, uncaught
/// exceptions and log entries, the network log for the Network domain; none
/// for every other event.
std::optional<LogKind> log_kind(std::string_view method);

/// Cuts what the desktop does not show out of a log event's params: strings
/// beyond 1000 characters (then followed by "…"), console arguments after
/// those that fill its 500-character text, and stack frames after the first.
void shorten_log_params(std::string_view method, tarn_core::json::Value& params);

/// Events held per page: 299 for the console, which leaves room for the note
/// of what was dropped within the desktop's 300 entries, and 1600 for the
/// network log, four for each of the desktop's 400 requests. Unread messages
/// held by one log take at most 16 MB; one above 256 KB is read at once.
inline constexpr std::size_t kHeldConsoleEvents = 299;
inline constexpr std::size_t kHeldNetworkEvents = 1600;
inline constexpr std::size_t kHeldUnreadBytes = 16u << 20;
inline constexpr std::size_t kLargestUnread = 256u << 10;
/// Each log of a page passes on at most this many events in each 100 ms:
/// more is more than anybody reads, and would keep the host and the desktop
/// busy with nothing else.
inline constexpr std::chrono::milliseconds kLogWindow{100};
inline constexpr std::size_t kConsoleEventsPerWindow = 100;
inline constexpr std::size_t kNetworkEventsPerWindow = 200;

class LogQueue {
 public:
  /// Holds one event of `page`: its params, shortened, or its whole DevTools
  /// message `unread`, read only when it goes out. Beyond the bounds of its
  /// log the oldest held events of that log are dropped and counted.
  void push(bp::PageNumber page, LogKind kind, std::string method, tarn_core::json::Value params,
            std::string unread = {});

  /// The oldest held event that its log may pass on at `now`, in the order
  /// they came. After drops of its log, first a console entry that says how
  /// many were dropped.
  std::optional<bp::FromHost> pop(Clock::time_point now);

  /// When the next held event may go: `now` or earlier when one may go at
  /// once; none when nothing is held.
  std::optional<Clock::time_point> next_release(Clock::time_point now) const;

  /// Drops whatever `page` still holds, uncounted: the page navigated, which
  /// empties its logs on the desktop, or it is gone.
  void forget(bp::PageNumber page);

  /// Console messages of `page` that nobody counted may be missing before
  /// the next one held: the note before it says so.
  void console_gap(bp::PageNumber page) { pages_[page].console.gap = true; }

  bool empty() const { return held_ == 0; }

 private:
  struct Held {
    std::uint64_t order = 0;
    std::string method;
    tarn_core::json::Value params;
    std::string unread;
  };
  struct Log {
    std::deque<Held> events;
    std::size_t dropped = 0;
    bool gap = false;
    std::size_t unread_bytes = 0;
    Clock::time_point window_start{};
    std::size_t sent_in_window = 0;
  };
  static bool may_send(const Log& log, LogKind kind, Clock::time_point now);
  void drop_oldest(Log& log);
  struct PageHeld {
    Log console;
    Log network;
  };

  std::map<bp::PageNumber, PageHeld> pages_;
  std::uint64_t next_order_ = 0;
  std::size_t held_ = 0;
};

}  // namespace tarn_browser_host
