// The Codex reader against the fake app server of tests/fakes/plan_usage.

#include "usage/codex_usage.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "support/fake_programs.hpp"
#include "support/plan_usage_fakes.hpp"
#include "support/real_agents.hpp"
#include "support/temp_env.hpp"
#include "usage/plan_usage_service.hpp"

namespace tarn::usage::codex_usage {
namespace {

namespace json = tarn_core::json;
using namespace std::chrono_literals;

// observed_at stays 0 here, which is why the tests zero it in the reading before they compare.
const PlanUsage kReady{.harness = HarnessId::Codex,
                       .plan = "plus",
                       .state = PlanUsageState::Ready,
                       .windows = {{WindowKind::Session, 300, 42, 1893456000u},
                                   {WindowKind::Weekly, 10080, 13, 1893801600u}}};

struct Case {
  const char* mode;
  // Null in the rows that use the fake's own answer for the mode.
  const char* answer;  // the result the fake gives, when not its own
  PlanUsage expected;  // observed_at is not compared
  // As long as Tarn waits; only a fake that never answers is given less, as
  // the whole wait is then what the case costs.
  std::chrono::milliseconds limit = kReadingLimit;
};

// Each row sets the fake's mode and perhaps its answer, then checks the record, the number of
// starts and that no child is left.
TEST(CodexUsage, ReadsTheFakeAppServerInEveryMode) {
  // The last three rows replace the result. A null rateLimits and a usedPercent written as the
  // text "42" both give Unavailable, but with different reasons. In the final row the numeric
  // planType leaves the plan empty, the missing primary is skipped, 130 percent is kept above 100,
  // and the missing duration makes the window Other.
  const Case cases[] = {
      {"ready", nullptr, kReady},
      {"noise", nullptr, kReady},
      {"init-error", nullptr, kReady},
      {"login", nullptr, {.harness = HarnessId::Codex, .state = PlanUsageState::SignInNeeded}},
      // Its only answer names the request by the text "2", and then it ends.
      {"wrong-id", nullptr,
       {.harness = HarnessId::Codex, .state = PlanUsageState::Unavailable, .reason = "Codex closed the connection"}},
      {"silent", nullptr,
       {.harness = HarnessId::Codex, .state = PlanUsageState::Unavailable, .reason = "Codex did not answer in time"},
       1500ms},
      {"exit", nullptr,
       {.harness = HarnessId::Codex, .state = PlanUsageState::Unavailable, .reason = "Codex closed the connection"}},
      {"ready", R"({"rateLimits":null})",
       {.harness = HarnessId::Codex,
        .state = PlanUsageState::Unavailable,
        .reason = "Codex did not report plan limits for this account"}},
      {"ready", R"({"rateLimits":{"planType":"pro","primary":{"usedPercent":"42"}}})",
       {.harness = HarnessId::Codex, .state = PlanUsageState::Unavailable, .reason = "Codex reported no limit windows"}},
      {"ready", R"({"rateLimits":{"planType":7,"secondary":{"usedPercent":130}}})",
       {.harness = HarnessId::Codex, .state = PlanUsageState::Ready, .windows = {{WindowKind::Other, {}, 130, {}}}}},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so the run counts below are for this row alone.
    test_support::PlanUsageFakes fakes;
    test_support::ScopedEnv mode("TARN_FAKE_CODEX_USAGE", c.mode);
    test_support::ScopedEnv answer("TARN_FAKE_CODEX_USAGE_ANSWER", c.answer);
    // Taken before the reading, so it is a lower bound for observed_at, which the reader notes
    // before it starts the child.
    const auto started = tarn_core::unix_secs::now_secs();
    auto usage = read_rate_limits(codex_app_server_command(), c.limit);
    // An assertion that stops the test, because the record is dereferenced below; the rows after a
    // failing one do not run.
    ASSERT_TRUE(usage) << c.mode;
    EXPECT_GE(usage->observed_at, started);
    auto got = *usage;
    got.observed_at = 0;
    // Both sides are compared in their JSON form, so this also passes through the mappings in
    // plan_usage.hpp.
    EXPECT_EQ(tarn_core::json::to_json(got), tarn_core::json::to_json(c.expected)) << c.mode;
    // A silent one may be ended before it counted itself, on a busy machine.
    if (c.limit == kReadingLimit) {
      EXPECT_EQ(fakes.run_count("codex"), 1u) << c.mode;
    } else {
      EXPECT_LE(fakes.run_count("codex"), 1u) << c.mode;
    }
    // This can be checked at once, because read_rate_limits waits for the killed child before it
    // returns.
    EXPECT_TRUE(fakes.all_reaped("codex")) << c.mode;
  }
}

// The pinned Codex itself, signed out and offline, started as the service
// starts it: its app server answers the reading as not signed in.
TEST(CodexUsage, TheRealAppServerSignedOutAsksToSignIn) {
  ASSERT_TRUE(std::filesystem::exists(test_support::real_codex())) << "run scripts/setup";
  // Built from the current PATH, so the launcher can still find what it needs there.
  test_support::FakePrograms bin(std::getenv("PATH"));  // its launcher needs node
  bin.link("codex", test_support::real_codex());
  auto got = read_rate_limits(codex_app_server_command(), 30s);
  ASSERT_TRUE(got);
  got->observed_at = 0;
  // The expected record has no reason: the real server's error text must contain one of the
  // phrases usage_from_failure looks for, or the state would be Unavailable with that text.
  EXPECT_EQ(json::to_json(*got),
            json::to_json(PlanUsage{.harness = HarnessId::Codex, .state = PlanUsageState::SignInNeeded}));
}

TEST(CodexUsage, WithoutCodexOnPathThereIsNoRecordAndNoChild) {
  test_support::PlanUsageFakes fakes;
  // Two ways of not finding the program: first a PATH that names an empty folder, then no PATH at
  // all. Both must give no record, not an Unavailable one.
  test_support::ScopedEnv empty("PATH", test_support::make_temp_dir("empty-path").c_str());
  EXPECT_EQ(read_rate_limits(codex_app_server_command(), 1s), std::nullopt);
  test_support::ScopedEnv unset("PATH", nullptr);
  EXPECT_EQ(read_rate_limits(codex_app_server_command(), 1s), std::nullopt);
  // Checked after both readings, so it covers the two PATH settings together.
  EXPECT_EQ(fakes.run_count("codex"), 0u);
}

TEST(CodexUsage, OnlyANonNegativeIntegerIdMatches) {
  EXPECT_TRUE(response_id_matches(*json::parse(R"({"id":2})"), 2));
  // In turn: text, a decimal, a negative number, another integer, an array, a bare number and an
  // object without an id. The array and the bare number show that a message which is no object is
  // refused quietly.
  for (const char* message : {R"({"id":"2"})", R"({"id":2.0})", R"({"id":-2})", R"({"id":3})", "[2]", "2", "{}"}) {
    EXPECT_FALSE(response_id_matches(*json::parse(message), 2)) << message;
  }
}

TEST(CodexUsage, WindowsFollowTheNumbersTheServerWrites) {
  struct WindowCase {
    const char* window;
    std::optional<PlanWindow> expected;
  };
  // The rows walk the edges of the conversions: 87.5 rounds up to 88, -1 becomes 0, and 1e12 is
  // held at 4294967295. 361 minutes is the first length past Session, and 525600 is too long for
  // Monthly. A duration of 300.0 or 4294967296 counts as absent, so the kind is Other, while a bad
  // resetsAt only leaves that field empty. Text in usedPercent, or null for the window, gives no
  // window at all.
  const WindowCase cases[] = {
      {R"({"usedPercent":87.5,"windowDurationMins":300,"resetsAt":1700000000})",
       PlanWindow{WindowKind::Session, 300, 88, 1700000000u}},
      {R"({"usedPercent":0.4})", PlanWindow{WindowKind::Other, {}, 0, {}}},
      {R"({"usedPercent":-1,"windowDurationMins":10080})", PlanWindow{WindowKind::Weekly, 10080, 0, {}}},
      {R"({"usedPercent":120,"windowDurationMins":43200})", PlanWindow{WindowKind::Monthly, 43200, 120, {}}},
      {R"({"usedPercent":1,"windowDurationMins":525600})", PlanWindow{WindowKind::Other, 525600, 1, {}}},
      {R"({"usedPercent":1,"windowDurationMins":361})", PlanWindow{WindowKind::Weekly, 361, 1, {}}},
      {R"({"usedPercent":1,"windowDurationMins":300.0,"resetsAt":"2030-01-01T00:00:00Z"})",
       PlanWindow{WindowKind::Other, {}, 1, {}}},
      {R"({"usedPercent":1,"resetsAt":-5})", PlanWindow{WindowKind::Other, {}, 1, {}}},
      {R"({"usedPercent":1,"resetsAt":4294967296,"windowDurationMins":4294967296})",
       PlanWindow{WindowKind::Other, {}, 1, {}}},
      {R"({"usedPercent":1e12})", PlanWindow{WindowKind::Other, {}, 4294967295u, {}}},
      {R"({"usedPercent":"42"})", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    // The window is wrapped under "primary", as it stands in the server's rateLimits object.
    json::Object limits{{"primary", *json::parse(c.window)}};
    EXPECT_EQ(read_window(json::Value(limits), "primary"), c.expected) << c.window;
  }
}

}  // namespace
}  // namespace tarn::usage::codex_usage
