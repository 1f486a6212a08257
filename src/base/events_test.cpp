/*
 * Checks the event names, the fatal paths of building and looking up the set, and emitting through
 * an application handle both while the application lives and after it is gone. The emit tests
 * install the full set first, because a lookup without a registry aborts.
 */
#include "base/events.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/recording_sinks.hpp"

namespace tarn::events {
namespace {

TEST(Events, NamesAreDistinctKebabCase) {
  // The set drops repeats, so a size of 28 proves that no name in the array occurs twice.
  std::set<std::string_view> seen(kEventNames.begin(), kEventNames.end());
  EXPECT_EQ(seen.size(), 28u);
  for (std::string_view name : kEventNames) {
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string_view::npos) << name;
  }
  EXPECT_EQ(event_name_from_record("WorktreeChangesChanged"), "worktree-changes-changed");
  EXPECT_EQ(event_name_from_record("ChatGptAuthChanged"), "chat-gpt-auth-changed");
}

TEST(EventsDeathTest, DuplicateNameStopsStartUp) {
  const std::string_view names[] = {"team-changed", "team-changed"};
  EXPECT_DEATH(build_event_set(names), "Another event with name team-changed is already registered!");
}

TEST(EventsDeathTest, EmitBeforeInstallOrOfAnUnknownEventAborts) {
  StateRegistry state;
  // The death check runs its statement in a child process, so this process carries on with a state
  // that still has no registry.
  EXPECT_DEATH(event_name_of(state, "team-changed"), "event registry not found");
  install_event_set(state, build_event_set(kEventNames));
  EXPECT_DEATH(event_name_of(state, "not-an-event"), "Event not-an-event not found in registry!");
  EXPECT_EQ(event_name_of(state, "team-changed"), "team-changed");
}

}  // namespace
}  // namespace tarn::events

namespace tarn::events {
namespace {

TEST(Events, EmitHandsNameAndPayloadToTheSink) {
  test_support::TestApp app;
  install_event_set(app.state, build_event_set(kEventNames));
  ASSERT_TRUE(emit_json(app.handle, "team-changed", "{}").has_value());
  const auto events = app.events.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "team-changed");
  EXPECT_EQ(events[0].payload_json, "{}");
}

}  // namespace
}  // namespace tarn::events

namespace tarn::events {
namespace {

// A copy of the handle kept by a thread that outlives the application: what
// it emits afterwards reaches neither the freed sinks nor the freed registry.
TEST(Events, AHandleThatOutlivesTheAppEmitsIntoNothing) {
  // Held by pointer so that the test can destroy the application while the copied handle stays in
  // scope.
  auto app = std::make_unique<test_support::TestApp>();
  install_event_set(app->state, build_event_set(kEventNames));
  AppHandle kept = app->handle;
  // A first emit that succeeds shows the handle works, so the later failure comes from the
  // application's end.
  ASSERT_TRUE(emit_json(kept, "team-changed", "{}").has_value());
  app.reset();
  // Had the callback run here, it would have read the destroyed state; the preset error coming
  // back shows it was skipped.
  auto late = emit_json(kept, "team-changed", "{}");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the application has ended");
}

}  // namespace
}  // namespace tarn::events

