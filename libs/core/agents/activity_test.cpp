/*
 * Checks which signal each agent kind's payloads give and which session ids are let through. The
 * tests parse short JSON texts and call the two public entry points, so the readers for each kind
 * are reached through the same dispatch that callers use.
 */
#include "core/agents/activity.hpp"

#include <gtest/gtest.h>

namespace tarn_core::agents {
namespace {

using activity::hook_session_id;
using activity::status_from_hook_event;

// Bad JSON in a test row is reported here and replaced by a default value, so the remaining rows
// still run. ASSERT_TRUE would not compile, as it needs a function that returns void.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

TEST(Activity, SignalsOfEachKind) {
  struct Case {
    HarnessId kind;
    std::string_view payload;
    std::optional<HookSignal> signal;
  };
  // Neighbouring rows often differ in one detail that decides the outcome: source "startup"
  // against "compact", or the tool AskUserQuestion against Bash. The array payload and the numeric
  // event name show that a wrong JSON type gives no signal. The state "unknown" expects
  // HookSignal::Unknown, which is not the same as nullopt.
  const Case cases[] = {
      {HarnessId::Claude, R"({"hook_event_name":"SessionStart","source":"startup"})", HookSignal::Ready},
      {HarnessId::Claude, R"({"hook_event_name":"SessionStart","source":"compact"})", std::nullopt},
      {HarnessId::Claude, R"({"hook_event_name":"PreToolUse","tool_name":"AskUserQuestion"})", HookSignal::NeedsYou},
      {HarnessId::Claude, R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})", HookSignal::Working},
      {HarnessId::Claude, R"({"hook_event_name":"PreToolUse"})", HookSignal::Working},
      {HarnessId::Claude, R"({"hook_event_name":"PermissionRequest"})", HookSignal::NeedsYou},
      {HarnessId::Claude, R"({"hook_event_name":"Notification"})", std::nullopt},
      {HarnessId::Claude, R"({"hook_event_name":"StopFailure"})", HookSignal::Finished},
      {HarnessId::Claude, R"({"hook_event_name":"Interrupt","reason":"permission_denied"})", HookSignal::Finished},
      {HarnessId::Claude, R"({"hook_event_name":"stop"})", std::nullopt},
      {HarnessId::Claude, R"({"hook_event_name":"SessionEnd"})", HookSignal::Ended},
      {HarnessId::Claude, R"(["SessionEnd"])", std::nullopt},
      {HarnessId::Codex, R"({"hook_event_name":"SessionStart","source":"anything"})", HookSignal::Ready},
      {HarnessId::Codex, R"({"hook_event_name":"Interrupt"})", HookSignal::Finished},
      {HarnessId::Codex, R"({"hook_event_name":5})", std::nullopt},
      {HarnessId::Opencode, R"({"type":"session.status","properties":{"status":{"type":"busy"}}})", HookSignal::Working},
      {HarnessId::Opencode, R"({"type":"session.status","properties":{"status":"idle"}})", HookSignal::Finished},
      {HarnessId::Opencode, R"({"type":"session.status","properties":{"status":{"type":"dozing"}}})", std::nullopt},
      {HarnessId::Opencode, R"({"type":"tarn.session.status","properties":{"state":"unknown"}})", HookSignal::Unknown},
      {HarnessId::Opencode, R"({"type":"permission.asked"})", HookSignal::NeedsYou},
      {HarnessId::Omp, R"({"hook_event_name":"tool_approval_requested"})", HookSignal::NeedsYou},
      {HarnessId::Omp, R"({"hook_event_name":"session_shutdown"})", HookSignal::Ended},
  };
  for (const Case& c : cases) EXPECT_EQ(status_from_hook_event(c.kind, parsed(c.payload)), c.signal) << c.payload;
}

TEST(Activity, SessionIdsOnlyWhenSafe) {
  // Exactly the permitted length; the second check adds one more letter and makes it 129.
  const std::string longest(128, 'a');
  EXPECT_EQ(hook_session_id(HarnessId::Claude, parsed(R"({"session_id":")" + longest + "\"}")), longest);
  EXPECT_FALSE(hook_session_id(HarnessId::Claude, parsed(R"({"session_id":")" + longest + "a\"}")));
  // Each text breaks one rule: a slash, a dot, an empty id, and a number where a string is needed.
  for (const char* bad : {R"({"session_id":"a/b"})", R"({"session_id":"a.b"})", R"({"session_id":""})",
                          R"({"session_id":7})"}) {
    EXPECT_FALSE(hook_session_id(HarnessId::Codex, parsed(bad))) << bad;
  }
  // The two OpenCode payloads keep the id in different places, chosen by the event type.
  EXPECT_EQ(hook_session_id(HarnessId::Opencode, parsed(R"({"type":"session.created","properties":{"info":{"id":"s-1"}}})")),
            "s-1");
  EXPECT_EQ(hook_session_id(HarnessId::Opencode,
                            parsed(R"({"type":"tarn.session.status","properties":{"sessionID":"s_2"}})")),
            "s_2");
  // The id "abc" would pass the character check, so it is the agent kind alone that leads to the
  // refusal.
  EXPECT_FALSE(hook_session_id(HarnessId::Omp, parsed(R"({"session_id":"abc"})")));
}

}  // namespace
}  // namespace tarn_core::agents
