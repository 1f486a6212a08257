/*
 * Works out where the agent's pointer is drawn, and how strongly, from stored start instants
 * instead of stepping an animation. An action runs from start_activity to finish_action; moves,
 * clicks and gestures in between record what began and when, and overlay_at turns that into one
 * picture. The activity and the watcher flag share one mutex. No timer ends an activity: an
 * expired one stays until overlay_at is next asked.
 */
#include "browser/agent_pointer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarn::browser {

namespace {

using std::chrono::duration;
using std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr nanoseconds kLinger = 6s;
constexpr nanoseconds kWorkingLinger = 30s;
constexpr double kFadeOutSeconds = 0.6;
constexpr double kFadeInRate = 4.0;  // opacity per second
constexpr nanoseconds kRipple = 450ms;
constexpr double kSpeed = 2200.0;  // pixels per second
constexpr double kShortestMove = 0.22;
constexpr double kLongestMove = 0.6;
constexpr double kFirstMoveLeft = 140;
constexpr double kFirstMoveUp = 90;
constexpr nanoseconds kStopGrace = 1500ms;

// An instant in the future counts as no time elapsed.
nanoseconds elapsed(PointerInstant now, PointerInstant since) {
  return now > since ? std::chrono::duration_cast<nanoseconds>(now - since) : nanoseconds::zero();
}

double seconds(nanoseconds span) { return duration<double>(span).count(); }

// Runs with the caller holding the lock, and must not take it itself because std::mutex is not
// recursive.
std::optional<PointerPoint> position_at(const PointerActivity& activity, PointerInstant now) {
  if (!activity.motion) return std::nullopt;
  const PointerMotion& motion = *activity.motion;
  const double length = seconds(motion.duration);
  // Capped at 1, so the pointer rests on its target after the glide; a motion without length
  // counts as finished, which avoids dividing by zero.
  const double t = length > 0 ? std::min(1.0, seconds(elapsed(now, motion.start)) / length) : 1.0;
  // Smoothstep: slow at both ends, so t = 0.25 has covered only 2.5 * 0.0625, about 16% of the
  // way.
  const double s = (3 - 2 * t) * t * t;
  PointerPoint p{motion.from.x + s * (motion.to.x - motion.from.x), motion.from.y + s * (motion.to.y - motion.from.y)};
  if (activity.gesture) {
    const auto& [start, gesture] = *activity.gesture;
    const double length_of_gesture = seconds(gesture.duration);
    const double v = length_of_gesture > 0 ? seconds(elapsed(now, start)) / length_of_gesture : 1.0;
    if (v < 1) {
      // With whole turns both offsets are zero at the start and end, so the gesture joins the path
      // without a jump. Two turns reach the full x_amplitude at v = 0.125.
      p.x += gesture.x_amplitude * std::sin(2 * std::numbers::pi * gesture.turns * v);
      p.y += gesture.y_amplitude * std::sin(std::numbers::pi * v);
    }
  }
  return p;
}

}  // namespace

void AgentPointer::start_activity(std::string session, std::string agent, std::string label, PointerInstant now) {
  std::lock_guard hold(lock_);
  if (!activity_) {
    // The values follow the field order of PointerActivity: `now` for started and last_touch,
    // three empty optionals, then the flags, of which only busy is on. Reordering the flags there
    // would silently change their meaning here.
    activity_ = PointerActivity{std::move(session), std::move(agent), std::move(label), now, now, {}, {}, {},
                                true, false, false, false};
    return;
  }
  // The pointer goes on from where it is.
  activity_->session = std::move(session);
  activity_->agent = std::move(agent);
  activity_->label = std::move(label);
  // `started` keeps its first value, so a follow-up action does not fade in again; motion, caret
  // and working carry over too.
  activity_->busy = true;
  activity_->waiting = false;
  activity_->last_touch = now;
}

std::optional<PointerOverlay> AgentPointer::overlay_at(PointerInstant now) {
  std::lock_guard hold(lock_);
  if (!activity_) return std::nullopt;
  const PointerActivity& activity = *activity_;
  const nanoseconds linger = activity.working ? kWorkingLinger : kLinger;
  const nanoseconds since_touch = elapsed(now, activity.last_touch);
  if (!activity.busy && since_touch >= linger) {
    activity_.reset();
    return std::nullopt;
  }
  // At 5.7 s of the 6 s linger, 0.3 s of the 0.6 s fade is left, which gives 0.5. The expiry test
  // above keeps the remainder positive.
  const double fade_out = activity.busy ? 1.0 : std::min(1.0, seconds(linger - since_touch) / kFadeOutSeconds);
  const double fade_in = std::min(1.0, kFadeInRate * seconds(elapsed(now, activity.started)));
  PointerOverlay overlay;
  overlay.opacity = std::min(fade_out, fade_in);
  if (activity.click) {
    if (const nanoseconds since_click = elapsed(now, *activity.click); since_click < kRipple) {
      overlay.ripple = seconds(since_click) / seconds(kRipple);
    }
  }
  overlay.position = position_at(activity, now);
  overlay.agent = activity.agent;
  overlay.label = activity.label;
  overlay.caret = activity.caret;
  overlay.busy = activity.busy;
  overlay.waiting = activity.waiting;
  return overlay;
}

std::optional<PointerPoint> AgentPointer::pointer_position_at(PointerInstant now) const {
  std::lock_guard hold(lock_);
  return activity_ ? position_at(*activity_, now) : std::nullopt;
}

nanoseconds AgentPointer::move_pointer(PointerInstant now, double x, double y) {
  std::lock_guard hold(lock_);
  if (!activity_) return nanoseconds::zero();
  // Starts from the drawn point, gesture offset included, so interrupting a glide causes no jump.
  // A first move to (500, 400) starts at (360, 310).
  const PointerPoint from = position_at(*activity_, now).value_or(PointerPoint{x - kFirstMoveLeft, y - kFirstMoveUp});
  const double distance = std::hypot(x - from.x, y - from.y);
  // 166 pixels take 0.076 s, raised to 0.22; 1500 pixels take 0.68 s, lowered to 0.6. A NaN would
  // pass through clamp and reach the integer rounding.
  double length = distance / kSpeed;
  // NaN and far moves alike take the longest glide.
  length = std::isnan(length) || length >= 1.0 ? kLongestMove : std::clamp(length, kShortestMove, kLongestMove);
  const auto span = std::chrono::round<nanoseconds>(duration<double>(length));
  activity_->motion = PointerMotion{from, {x, y}, now, span};
  // `from` already contains the gesture's offset, so keeping the gesture would add it twice.
  activity_->gesture.reset();
  return span;
}

void AgentPointer::mark_click(PointerInstant now) {
  std::lock_guard hold(lock_);
  if (!activity_) return;
  activity_->click = now;
  activity_->last_touch = now;
}

void AgentPointer::set_pointer_caret(bool on) {
  std::lock_guard hold(lock_);
  if (activity_) activity_->caret = on;
}

void AgentPointer::set_pointer_waiting(bool on) {
  std::lock_guard hold(lock_);
  if (activity_) activity_->waiting = on;
}

void AgentPointer::start_gesture(PointerInstant now, const PointerGesture& gesture) {
  std::lock_guard hold(lock_);
  if (activity_) activity_->gesture.emplace(now, gesture);
}

void AgentPointer::finish_action(PointerInstant now) {
  std::lock_guard hold(lock_);
  if (!activity_) return;
  activity_->busy = false;
  activity_->waiting = false;
  activity_->last_touch = now;
}

void AgentPointer::set_session_working(const std::string& session, bool working, PointerInstant now) {
  std::lock_guard hold(lock_);
  if (!activity_ || activity_->session != session) return;
  activity_->working = working;
  if (working) return;
  // Brings the end of the linger forward to 1.5 seconds from now.
  if (activity_->last_touch + kLinger > now + kStopGrace) {
    const nanoseconds back = kLinger - kStopGrace;
    // Near the clock's lowest instant the subtraction would overflow, so `now` is used as it is.
    activity_->last_touch = now >= PointerInstant::min() + back ? now - back : now;
  }
}

void AgentPointer::clear_activity() {
  std::lock_guard hold(lock_);
  activity_.reset();
}

bool AgentPointer::has_pointer_position() const {
  std::lock_guard hold(lock_);
  return activity_ && activity_->motion;
}

// The test and the set happen under one lock, so two callers at once cannot both get true; further
// claims fail until release_watcher.
bool AgentPointer::claim_watcher() {
  std::lock_guard hold(lock_);
  if (watched_) return false;
  watched_ = true;
  return true;
}

void AgentPointer::release_watcher() {
  std::lock_guard hold(lock_);
  watched_ = false;
}

}  // namespace tarn::browser
