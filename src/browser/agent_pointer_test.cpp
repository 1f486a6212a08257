#include "browser/agent_pointer.hpp"

#include <gtest/gtest.h>

namespace tarn::browser {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Any instant will do as the start; the pointer only sees the ones it is given.
const PointerInstant t0 = PointerInstant{} + 1000s;

void start(AgentPointer& pointer, PointerInstant at) { pointer.start_activity("s1", "claude", "Clicking", at); }

TEST(AgentPointer, AnActivityFadesInAndLingersAfterItsLastAction) {
  struct Case {
    const char* what;
    bool working;
    nanoseconds after_finish;
    std::optional<double> opacity;  // none: gone
  };
  const Case cases[] = {
      {"just finished", false, 0s, 1.0},
      {"half the fade-out left", false, 5700ms, 0.5},
      {"the linger is over", false, 6s, std::nullopt},
      {"working, still whole", true, 29400ms, 1.0},
      {"working, fading", true, 29700ms, 0.5},
      {"working, over", true, 30s, std::nullopt},
  };
  for (const Case& c : cases) {
    AgentPointer pointer;
  start(pointer, t0);
    if (c.working) pointer.set_session_working("s1", true, t0);
    pointer.finish_action(t0 + 1s);
    auto overlay = pointer.overlay_at(t0 + 1s + c.after_finish);
    ASSERT_EQ(overlay.has_value(), c.opacity.has_value()) << c.what;
    if (overlay) {
      EXPECT_NEAR(overlay->opacity, *c.opacity, 1e-9) << c.what;
    }
    // An ended activity stays ended, even asked about an earlier instant.
    if (!overlay) {
      EXPECT_FALSE(pointer.overlay_at(t0 + 1s)) << c.what;
    }
  }

  // Busy, it never ends; it fades in over its first quarter second.
  AgentPointer busy;
  start(busy, t0);
  EXPECT_NEAR(busy.overlay_at(t0)->opacity, 0.0, 1e-9);
  EXPECT_NEAR(busy.overlay_at(t0 + 125ms)->opacity, 0.5, 1e-9);
  EXPECT_NEAR(busy.overlay_at(t0 + 1h)->opacity, 1.0, 1e-9);
  EXPECT_NEAR(busy.overlay_at(t0 - 1s)->opacity, 0.0, 1e-9);  // a past instant counts as no time
  EXPECT_TRUE(busy.overlay_at(t0 + 1h)->busy);

  AgentPointer none;
  EXPECT_FALSE(none.overlay_at(t0));
}

TEST(AgentPointer, ASessionThatStopsWorkingEndsItsOverlayWithinOneAndAHalfSeconds) {
  AgentPointer pointer;
  start(pointer, t0);
  pointer.set_session_working("s1", true, t0);
  pointer.finish_action(t0);
  pointer.set_session_working("another", false, t0 + 1s);  // not this activity's session
  EXPECT_TRUE(pointer.overlay_at(t0 + 20s));

  AgentPointer stopping;
  start(stopping, t0);
  stopping.finish_action(t0);
  stopping.set_session_working("s1", false, t0 + 1s);
  EXPECT_NEAR(stopping.overlay_at(t0 + 2200ms)->opacity, 0.5, 1e-9);
  EXPECT_FALSE(stopping.overlay_at(t0 + 2500ms));

  // An action still running keeps it.
  AgentPointer running;
  start(running, t0);
  running.set_session_working("s1", false, t0 + 1s);
  EXPECT_TRUE(running.overlay_at(t0 + 4s));
  running.finish_action(t0 + 4s);
  EXPECT_TRUE(running.overlay_at(t0 + 9s));
}

TEST(AgentPointer, MovesGlideOnASmoothstepFromWhereThePointerIsDrawn) {
  AgentPointer pointer;
  start(pointer, t0);
  EXPECT_FALSE(pointer.has_pointer_position());
  EXPECT_FALSE(pointer.overlay_at(t0 + 1s)->position);

  // The first move comes from up and left of its target; 166 pixels is a short move.
  EXPECT_EQ(pointer.move_pointer(t0, 500, 400), 220ms);
  EXPECT_TRUE(pointer.has_pointer_position());
  struct Case {
    nanoseconds at;
    PointerPoint where;
  };
  for (const Case& c : {Case{0ms, {360, 310}}, Case{110ms, {430, 355}}, Case{220ms, {500, 400}}, Case{5s, {500, 400}}}) {
    auto p = pointer.pointer_position_at(t0 + c.at);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->x, c.where.x, 1e-6) << c.at.count();
    EXPECT_NEAR(p->y, c.where.y, 1e-6) << c.at.count();
  }

  // A move in the middle of another starts where the pointer is drawn.
  pointer.move_pointer(t0 + 1s, 2500, 400);  // 2000 pixels: the longest glide
  EXPECT_NEAR(pointer.pointer_position_at(t0 + 1s + 300ms)->x, 1500, 1e-6);
  EXPECT_EQ(pointer.move_pointer(t0 + 1s + 300ms, 1100, 400), 220ms);
  EXPECT_NEAR(pointer.pointer_position_at(t0 + 1s + 300ms)->x, 1500, 1e-6);
  EXPECT_EQ(pointer.move_pointer(t0 + 3s, 1100, 2400), 600ms);
  EXPECT_EQ(pointer.move_pointer(t0 + 4s, 1100, 900), 600ms);  // 0.68 s is still the longest

  // A refreshed activity keeps its pointer.
  pointer.start_activity("s2", "codex", "Typing", t0 + 10s);
  EXPECT_NEAR(pointer.pointer_position_at(t0 + 10s)->y, 900, 1e-6);

  AgentPointer idle;
  EXPECT_EQ(idle.move_pointer(t0, 10, 10), 0ns);
  EXPECT_FALSE(idle.pointer_position_at(t0));
}

TEST(AgentPointer, AScrollGestureBumpsThePointerAndAClickRipplesForUnderHalfASecond) {
  AgentPointer pointer;
  start(pointer, t0);
  pointer.move_pointer(t0, 500, 400);
  pointer.start_gesture(t0 + 1s, PointerGesture{0, 0, 70, 700ms});
  EXPECT_NEAR(pointer.pointer_position_at(t0 + 1s + 350ms)->y, 470, 1e-6);
  EXPECT_NEAR(pointer.pointer_position_at(t0 + 1s + 700ms)->y, 400, 1e-6);

  pointer.start_gesture(t0 + 2s, PointerGesture{10, 2, 0, 1s});
  EXPECT_NEAR(pointer.pointer_position_at(t0 + 2s + 125ms)->x, 510, 1e-6);  // a quarter swing
  pointer.move_pointer(t0 + 2s + 500ms, 600, 400);  // a move ends the gesture
  EXPECT_NEAR(pointer.pointer_position_at(t0 + 5s)->x, 600, 1e-6);

  pointer.mark_click(t0 + 10s);
  EXPECT_NEAR(*pointer.overlay_at(t0 + 10s + 225ms)->ripple, 0.5, 1e-9);
  EXPECT_TRUE(pointer.overlay_at(t0 + 10s + 449999999ns)->ripple);
  EXPECT_FALSE(pointer.overlay_at(t0 + 10s + 450ms)->ripple);
}

TEST(AgentPointer, TheSnapshotCopiesWhatTheAgentIsDoing) {
  AgentPointer pointer;
  start(pointer, t0);
  pointer.set_pointer_caret(true);
  pointer.set_pointer_waiting(true);
  auto overlay = pointer.overlay_at(t0 + 1s);
  EXPECT_EQ(overlay->agent, "claude");
  EXPECT_EQ(overlay->label, "Clicking");
  EXPECT_TRUE(overlay->caret);
  EXPECT_TRUE(overlay->waiting);

  // The next action takes a new label and stops the waiting; the cursor stays.
  pointer.start_activity("s1", "claude", "Typing", t0 + 2s);
  overlay = pointer.overlay_at(t0 + 2s);
  EXPECT_EQ(overlay->label, "Typing");
  EXPECT_FALSE(overlay->waiting);
  EXPECT_TRUE(overlay->caret);
  EXPECT_NEAR(overlay->opacity, 1.0, 1e-9);  // still faded in from the first start

  pointer.clear_activity();
  EXPECT_FALSE(pointer.overlay_at(t0 + 2s));
  pointer.set_pointer_waiting(true);
  pointer.mark_click(t0);
  EXPECT_FALSE(pointer.overlay_at(t0 + 2s));
}

}  // namespace
}  // namespace tarn::browser
