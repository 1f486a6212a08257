// The plan-usage cache and command against the two fakes of
// tests/fakes/plan_usage, with the clock moved by hand.

#include "usage/plan_usage_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/config_store.hpp"
#include "core/json.hpp"
#include "support/plan_usage_fakes.hpp"
#include "support/temp_env.hpp"
#include "usage/claude_usage.hpp"
#include "usage/codex_usage.hpp"
#include "usage/usage_commands.hpp"

namespace tarn::usage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Runs = std::pair<std::size_t, std::size_t>;  // codex, claude

// Pairs the service with a clock that moves only when a test adds to `moved`, and with a reading
// limit of 1.5 s instead of the default 20 s, so a silent program ends soon. `fakes` is declared
// first, so it is set up before the service's commands are built and outlives the service.
struct Service {
  test_support::PlanUsageFakes fakes;
  // Shared with the clock lambda, which keeps its own copy of the pointer and so sees each
  // addition a test makes. It has to stay above `service`, whose initializer copies it.
  std::shared_ptr<std::chrono::steady_clock::duration> moved = std::make_shared<std::chrono::steady_clock::duration>();
  PlanUsageService service{codex_usage::codex_app_server_command(), claude_usage::claude_probe_command(), 1500ms,
                           [moved = moved] { return std::chrono::steady_clock::time_point() + *moved; }};

  std::vector<PlanUsage> read(std::vector<HarnessId> providers, bool force = false) {
    return service.read_plan_usage(providers, force);
  }
  // The counts add up over the whole test, so later expectations include the earlier runs.
  std::pair<std::size_t, std::size_t> runs() const { return {fakes.run_count("codex"), fakes.run_count("claude")}; }
};

// Reduces the records to their providers, so order and absence can be compared without the
// readings' contents.
std::vector<HarnessId> harnesses(const std::vector<PlanUsage>& list) {
  std::vector<HarnessId> out;
  for (const auto& usage : list) out.push_back(usage.harness);
  return out;
}

TEST(PlanUsageService, KeepsEachReadingForSixtySeconds) {
  Service s;
  const std::vector<HarnessId> both = {HarnessId::Codex, HarnessId::Claude};
  const auto first = s.read(both);
  EXPECT_EQ(harnesses(first), both);
  EXPECT_EQ(s.runs(), Runs(1, 1));

  *s.moved += 59s + 900ms;
  EXPECT_EQ(s.read(both), first);  // the same records, the same observedAt
  // The reversed request is answered from the same two entries: order follows the request, not the
  // cache's map.
  EXPECT_EQ(harnesses(s.read({HarnessId::Claude, HarnessId::Codex})),
            (std::vector<HarnessId>{HarnessId::Claude, HarnessId::Codex}));
  EXPECT_EQ(s.runs(), Runs(1, 1));

  *s.moved += 100ms;  // sixty seconds old: read again
  // The limit is exclusive: 59.9 s was still fresh, exactly 60 s is not, and both counts go from 1
  // to 2.
  EXPECT_EQ(harnesses(s.read(both)), both);
  EXPECT_EQ(s.runs(), Runs(2, 2));

  // Both entries are fresh at this moment, so only `force` explains the new run, and it touches
  // just the provider asked for: (2, 2) becomes (3, 2).
  EXPECT_EQ(s.read({HarnessId::Codex}, true).size(), 1u);
  EXPECT_EQ(s.runs(), Runs(3, 2));
  EXPECT_TRUE(s.fakes.all_reaped("codex"));
  EXPECT_TRUE(s.fakes.all_reaped("claude"));
}

// A failure or an empty answer must hold for the full minute too; otherwise each poll would start
// the program again.
TEST(PlanUsageService, FailedAndEmptyReadingsAreCachedToo) {
  Service s;
  test_support::ScopedEnv gone("TARN_FAKE_CODEX_USAGE", "exit");
  const auto failed = s.read({HarnessId::Codex});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].reason, "Codex closed the connection");
  *s.moved += 30s;
  // Equality covers the observed time as well, so this is the kept failure and not a second one
  // with the same text.
  EXPECT_EQ(s.read({HarnessId::Codex}), failed);
  EXPECT_EQ(s.runs().first, 1u);
  EXPECT_EQ(s.read({HarnessId::Codex}, true).size(), 1u);
  EXPECT_EQ(s.runs().first, 2u);

  EXPECT_TRUE(s.read({}).empty());
  // Providers the service has no reader for add no record and no error, even when forced.
  EXPECT_TRUE(s.read({HarnessId::Opencode, HarnessId::Omp}, true).empty());

  test_support::ScopedEnv none("TARN_FAKE_CLAUDE_USAGE", "none");  // no rate limits: no record
  // The first call stores an entry without a reading. The second finds that entry, which differs
  // from finding no entry, so the count stays at 1.
  EXPECT_TRUE(s.read({HarnessId::Claude}).empty());
  EXPECT_TRUE(s.read({HarnessId::Claude}).empty());
  EXPECT_EQ(s.runs().second, 1u);
}

// A program that cannot be found gives no record at all, unlike one that starts and then exits,
// which gives a record with a reason.
TEST(PlanUsageService, AProgramMissingFromPathLeavesOnlyItsRecordOut) {
  Service s;
  // A PATH with the fake claude alone, and the interpreter it runs with.
  const fs::path alone = test_support::make_temp_dir("claude-alone");
  fs::create_symlink(test_support::source_dir() / "tests/fakes/plan_usage/claude", alone / "claude");
  // The service already exists here, so the test also relies on the program being looked up when
  // it is read, not when its command is built.
  test_support::ScopedEnv path("PATH", (alone.string() + ":/usr/bin:/bin").c_str());
  EXPECT_EQ(harnesses(s.read({HarnessId::Codex, HarnessId::Claude})), std::vector<HarnessId>{HarnessId::Claude});
  EXPECT_EQ(s.runs(), Runs(0, 1));
}

TEST(PlanUsageService, SilentProgramsAreReadSideBySide) {
  Service s;
  test_support::ScopedEnv codex("TARN_FAKE_CODEX_USAGE", "silent");
  test_support::ScopedEnv claude("TARN_FAKE_CLAUDE_USAGE", "silent");
  // Measured on the real clock, because the reading limit passes in real time while the service's
  // own clock stands still.
  const auto started = std::chrono::steady_clock::now();
  const auto list = s.read({HarnessId::Codex, HarnessId::Claude});
  // Two limits of 1.5 s one after the other would take 3 s at least.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2900ms);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].reason, "Codex did not answer in time");
  EXPECT_EQ(list[1].reason, "Claude Code did not answer in time");
  // Programs that ran into the limit must also have been ended and waited for by the time the call
  // returns.
  EXPECT_TRUE(s.fakes.all_reaped("codex"));
  EXPECT_TRUE(s.fakes.all_reaped("claude"));
}

TEST(PlanUsageCommand, FollowsTheUsageSettingsOnEveryCall) {
  Service s;
  // The aliasing constructor with an empty owner gives a pointer that never deletes. `s` keeps
  // ownership and is declared first, so it outlives the pointer.
  auto service = std::shared_ptr<PlanUsageService>(std::shared_ptr<PlanUsageService>(), &s.service);
  const fs::path home = test_support::make_temp_dir("home");
  test_support::write_file(home / "config.json", R"({"usage":{"visible":false}})");
  auto settings = std::make_shared<config::ConfigStore>(home / "config.json", home);
  auto call = [&](bool force) {
    return get_plan_usage(force, ipc::State<PlanUsageService>(service), ipc::State<config::ConfigStore>(settings));
  };
  // Even a forced call starts nothing, since visibility is checked before the service is asked.
  EXPECT_EQ(call(true), std::vector<PlanUsage>{});
  EXPECT_EQ(s.runs(), Runs(0, 0));

  test_support::write_file(home / "config.json", R"({"usage":{"visible":true,"providers":["claude"]}})");
  // The same store and service go on being used, so the changed answer shows that the command
  // keeps no settings of its own.
  settings->reload_config();
  auto answer = call(false);
  ASSERT_TRUE(answer);
  EXPECT_EQ(harnesses(*answer), std::vector<HarnessId>{HarnessId::Claude});
  EXPECT_EQ(s.runs(), Runs(0, 1));
}

TEST(PlanUsageRecords, EveryMemberIsWrittenInItsPlace) {
  const PlanUsage usage{.harness = HarnessId::Codex,
                        .plan = "plus",
                        .state = PlanUsageState::Ready,
                        .windows = {{WindowKind::Session, 300, 130, {}}},
                        .observed_at = 1700000000};
  // Pins the member order, `null` for absent values, and a percentage above 100 written as it is,
  // not cut to 100.
  EXPECT_EQ(plan_usage_list_json({usage}),
            R"([{"harness":"codex","plan":"plus","state":"ready","reason":null,"windows":[{"kind":"session",)"
            R"("minutes":300,"usedPercent":130,"resetsAt":null}],"observedAt":1700000000}])");
  const PlanUsage sign_in{.harness = HarnessId::Claude, .state = PlanUsageState::SignInNeeded};
  // Members left unset are still written: an empty array for the windows and 0 for the time.
  EXPECT_EQ(plan_usage_list_json({sign_in}),
            R"([{"harness":"claude","plan":null,"state":"signInNeeded","reason":null,"windows":[],"observedAt":0}])");
}

// The sign-in phrases match in any letter case and anywhere in the text. The message is kept as
// the reason only for the unavailable state.
TEST(PlanUsageRecords, FailureTextsAskingToSignInNeedNoReason) {
  struct Case {
    const char* message;
    PlanUsageState state;
  };
  const Case cases[] = {{"Please run /Login", PlanUsageState::SignInNeeded},
                        {"You are NOT LOGGED in", PlanUsageState::SignInNeeded},
                        {"Sign In first", PlanUsageState::SignInNeeded},
                        {"Authentication failed", PlanUsageState::SignInNeeded},
                        {"please log in", PlanUsageState::SignInNeeded},
                        {"Codex did not answer in time", PlanUsageState::Unavailable},
                        {"Rate limited", PlanUsageState::Unavailable}};
  for (const auto& c : cases) {
    const auto usage = usage_from_failure(HarnessId::Codex, c.message, 7);
    EXPECT_EQ(usage.state, c.state) << c.message;
    EXPECT_EQ(usage.reason.has_value(), c.state == PlanUsageState::Unavailable) << c.message;
    if (usage.reason) {
      EXPECT_EQ(*usage.reason, c.message);
    }
    EXPECT_EQ(usage.observed_at, 7u);
  }
}

}  // namespace
}  // namespace tarn::usage
