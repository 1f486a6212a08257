#pragma once
// The agent's pointer over a page: what the agent is doing there, and for any
// instant the overlay to paint. Every operation takes the instant it acts at,
// so callers pass the clock's time and tests pass their own.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace tarn::browser {

using PointerClock = std::chrono::steady_clock;
using PointerInstant = PointerClock::time_point;

/// A small movement laid over the pointer's position: `turns` horizontal
/// swings of `x_amplitude` and one vertical bump of `y_amplitude`.
struct PointerGesture {
  double x_amplitude = 0;
  double turns = 0;
  double y_amplitude = 0;
  std::chrono::nanoseconds duration{};
};

struct PointerPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const PointerPoint&, const PointerPoint&) = default;
};

struct PointerMotion {
  PointerPoint from;
  PointerPoint to;
  PointerInstant start;
  std::chrono::nanoseconds duration{};
};

struct PointerActivity {
  std::string session;
  std::string agent;  // the agent kind key, which picks the icon
  std::string label;
  PointerInstant started;
  PointerInstant last_touch;
  std::optional<std::pair<PointerInstant, PointerGesture>> gesture;
  std::optional<PointerInstant> click;
  std::optional<PointerMotion> motion;  // no pointer is drawn before the first move
  bool busy = false;
  bool waiting = false;
  bool working = false;
  bool caret = false;  // typing: an I-beam instead of the arrow
};

/// What is painted at one instant.
struct PointerOverlay {
  std::optional<PointerPoint> position;
  std::optional<double> ripple;  // progress from 0 to 1
  std::string agent;
  std::string label;
  double opacity = 0;
  bool caret = false;
  bool busy = false;
  bool waiting = false;
};

/// One per page, shared by the page table, the views and the watcher. Every
/// operation holds the mutex for its own length only; all but
/// `start_activity` and `overlay_at` do nothing without an activity.
class AgentPointer {
 public:
  void start_activity(std::string session, std::string agent, std::string label, PointerInstant now);
  /// Ends an activity that has lingered long enough, and then gives nothing.
  std::optional<PointerOverlay> overlay_at(PointerInstant now);
  std::optional<PointerPoint> pointer_position_at(PointerInstant now) const;
  /// Starts a glide to (x, y) and gives its length, which the caller waits
  /// before acting; zero without an activity.
  std::chrono::nanoseconds move_pointer(PointerInstant now, double x, double y);
  void mark_click(PointerInstant now);
  void set_pointer_caret(bool on);
  void set_pointer_waiting(bool on);
  void start_gesture(PointerInstant now, const PointerGesture& gesture);
  void finish_action(PointerInstant now);
  /// Only for the activity of `session`; once it stops working the overlay
  /// is gone within 1.5 seconds unless an action is running.
  void set_session_working(const std::string& session, bool working, PointerInstant now);
  void clear_activity();
  bool has_pointer_position() const;

  /// The watcher's running flag: true for the one caller that may start it.
  bool claim_watcher();
  void release_watcher();

 private:
  mutable std::mutex lock_;
  std::optional<PointerActivity> activity_;
  bool watched_ = false;
};

}  // namespace tarn::browser
