// The Claude Code probe against the fake `claude` of tests/fakes/plan_usage,
// and its private probe folder.

#include "usage/claude_usage.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "support/fake_programs.hpp"
#include "support/plan_usage_fakes.hpp"
#include "support/real_agents.hpp"
#include "support/temp_env.hpp"

namespace tarn::usage::claude_usage {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace std::chrono_literals;

constexpr UnixSecs k2030 = 1893456000;  // 2030-01-01T00:00:00Z

// Leaves the observation time out, as probe_quietly clears it on the other side of the comparison.
PlanUsage unavailable(const char* reason) {
  return {.harness = HarnessId::Claude, .state = PlanUsageState::Unavailable, .reason = reason};
}

// The observation time differs from run to run, so it is zeroed to let whole readings be compared.
// The short limit keeps the case that never answers from holding up the tests.
std::optional<PlanUsage> probe_quietly(std::chrono::milliseconds limit = 1500ms) {
  auto usage = probe_plan_usage(claude_probe_command(), limit);
  if (usage) usage->observed_at = 0;
  return usage;
}

TEST(ClaudeUsage, ReadsTheFakeClaudeInEveryMode) {
  // Each window lists its kind, length in minutes, percent used and reset time; the weekly one
  // resets four days after the session one.
  const PlanUsage ready{.harness = HarnessId::Claude,
                        .plan = "max",
                        .state = PlanUsageState::Ready,
                        .windows = {{WindowKind::Session, 300, 76, k2030},
                                    {WindowKind::Weekly, 10080, 91, k2030 + 4 * 86400}}};
  // An `expected` without a value means nothing to show, which is a different outcome from a
  // reading that is Unavailable.
  struct Case {
    const char* mode;
    const char* answer;
    std::optional<PlanUsage> expected;
  };
  // The answers given inline cover the payload's edges. A window without `rate_limits_available`
  // gives nothing. A utilization of "5" is text, so no window is left and the reading is
  // Unavailable. A `subscription_type` of 3 is not text, so the plan stays unset while the window
  // still counts, and 150 percent is kept as it is.
  const Case cases[] = {
      {"ready", nullptr, ready},
      {"noise", nullptr, ready},
      {"login", nullptr, PlanUsage{.harness = HarnessId::Claude, .state = PlanUsageState::SignInNeeded}},
      {"none", nullptr, std::nullopt},
      {"ready", R"({"rate_limits":{"five_hour":{"utilization":5}}})", std::nullopt},
      {"silent", nullptr, unavailable("Claude Code did not answer in time")},
      {"exit", nullptr, unavailable("Claude Code closed the connection")},
      {"bad-bytes", nullptr, unavailable("Claude Code closed the connection")},
      {"ready", R"({"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":"5"}}})",
       unavailable("Claude Code reported no limit windows")},
      {"ready",
       R"({"rate_limits_available":true,"subscription_type":3,"rate_limits":{"five_hour":{"utilization":150}}})",
       PlanUsage{.harness = HarnessId::Claude,
                 .state = PlanUsageState::Ready,
                 .windows = {{WindowKind::Session, 300, 150, {}}}}},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the run count below belongs to this case alone.
    test_support::PlanUsageFakes fakes;
    test_support::ScopedEnv mode("TARN_FAKE_CLAUDE_USAGE", c.mode);
    test_support::ScopedEnv answer("TARN_FAKE_CLAUDE_USAGE_ANSWER", c.answer);
    auto got = probe_quietly();
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.mode;
    // Presence was compared just above; the contents are compared only when both sides have some.
    if (got && c.expected) {
      EXPECT_EQ(json::to_json(*got), json::to_json(*c.expected)) << c.mode;
    }
    // Holds for the failing modes too: the probe starts the program once, does not retry, and
    // leaves no child behind, even one that never answered.
    EXPECT_EQ(fakes.run_count("claude"), 1u) << c.mode;
    EXPECT_TRUE(fakes.all_reaped("claude")) << c.mode;
  }
}

// The pinned Claude Code itself, signed out and offline, started as the
// service starts it: it answers the control request, and an account without
// limits reads as nothing to show, not as a failure to read. Nothing to show
// is also what a `claude` not found on PATH gives, so its start is marked.
TEST(ClaudeUsage, TheRealProgramSignedOutAnswersWithNoLimits) {
  ASSERT_TRUE(fs::exists(test_support::real_claude())) << "run scripts/setup";
  test_support::FakePrograms bin;
  const fs::path started = test_support::make_temp_dir("claude-started") / "started";
  // Appending makes a second start show up as a second line. `exec` puts the real program in the
  // shell's place, so the process the probe talks to and ends is the program itself, and "$@"
  // hands its arguments on unchanged.
  bin.script("claude", "#!/bin/sh\necho started >> '" + started.string() + "'\nexec '" +
                           test_support::real_claude().string() + "' \"$@\"\n");
  test_support::ScopedEnv tmp("TMPDIR", test_support::make_temp_dir("probe").c_str());
  // A real program needs longer to start than the fake, hence a limit far above the default of
  // probe_quietly.
  const auto got = probe_plan_usage(claude_probe_command(), 30s);
  // The message is only built when the check fails, which is when `got` holds a value to
  // dereference.
  EXPECT_FALSE(got) << json::to_json(*got);
  EXPECT_EQ(test_support::read_file(started), "started\n") << "the pinned program was not started once";
}

TEST(ClaudeUsage, TheCommandNamesTheSettingsFileInTheProbeFolder) {
  test_support::ScopedEnv tmp("TMPDIR", "/somewhere/else");
  const auto command = claude_probe_command();
  EXPECT_EQ(command.program, "claude");
  const std::vector<std::string> args = {"-p", "--settings", "/somewhere/else/tarn-usage/claude-probe-settings.json",
                                         "--input-format", "stream-json", "--output-format", "stream-json",
                                         "--verbose"};
  EXPECT_EQ(command.args, args);
  // Building the command only works out a path; the folder is made later, by the probe.
  EXPECT_FALSE(fs::exists("/somewhere/else"));
}

TEST(ClaudeUsage, TheProbeFolderIsPrivateAndNeverFollowsALink) {
  {  // Written owner-only, its settings exactly the hook switch.
    test_support::PlanUsageFakes fakes;
    ASSERT_TRUE(probe_quietly());
    const fs::path folder = fakes.tmp / "tarn-usage";
    // The mask leaves only the permission bits to compare, without set-id or sticky bits.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder / "claude-probe-settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test_support::read_file(folder / "claude-probe-settings.json"), R"({"disableAllHooks":true})");
  }
  {  // A folder of one's own that others may enter is made owner-only and used.
    test_support::PlanUsageFakes fakes;
    const fs::path folder = fakes.tmp / "tarn-usage";
    fs::create_directory(folder);
    // Set in a separate step because the umask would narrow the mode given at creation.
    fs::permissions(folder, fs::perms::all);
    auto usage = probe_quietly();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->state, PlanUsageState::Ready);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  {  // A link in the folder's place is refused and no child starts.
    test_support::PlanUsageFakes fakes;
    const fs::path elsewhere = test_support::make_temp_dir("elsewhere");
    fs::create_directory_symlink(elsewhere, fakes.tmp / "tarn-usage");
    auto usage = probe_quietly();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->state, PlanUsageState::Unavailable);
    // Nothing was written through the link, and the count below shows that failing to write the
    // settings ends the probe before any start.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(fakes.run_count("claude"), 0u);
  }
  {  // A link in the settings file's place is not written through.
    test_support::PlanUsageFakes fakes;
    const fs::path folder = fakes.tmp / "tarn-usage";
    fs::create_directory(folder, fakes.tmp);
    // Makes the folder itself acceptable, so that the link inside it is what the probe fails on.
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path target = fakes.root / "target";
    test_support::write_file(target, "keep");
    fs::create_symlink(target, folder / "claude-probe-settings.json");
    auto usage = probe_quietly();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->state, PlanUsageState::Unavailable);
    // The open asks for truncation as well, so intact contents show that it was refused before
    // touching the target.
    EXPECT_EQ(test_support::read_file(target), "keep");
    EXPECT_EQ(fakes.run_count("claude"), 0u);
  }
}

TEST(ClaudeUsage, WithoutClaudeOnPathNothingIsMade) {
  test_support::PlanUsageFakes fakes;
  // Replaces the PATH after the fakes are set up, so their `claude` is no longer found. The first
  // probe has a PATH without the program, the second has no PATH at all; neither may create the
  // folder.
  test_support::ScopedEnv empty("PATH", test_support::make_temp_dir("empty-path").c_str());
  EXPECT_EQ(probe_quietly(), std::nullopt);
  test_support::ScopedEnv unset("PATH", nullptr);
  EXPECT_EQ(probe_quietly(), std::nullopt);
  EXPECT_FALSE(fs::exists(fakes.tmp / "tarn-usage"));
}

TEST(ClaudeUsage, WindowsFollowUtilizationAndResetTimes) {
  // `minutes` alone decides the kind: 64800, which is 45 days, is still Monthly, and one minute
  // more is Other.
  struct WindowCase {
    const char* window;
    std::uint32_t minutes;
    std::optional<PlanWindow> expected;
  };
  // Halves round up, so 87.5 gives 88 and 2.5 gives 3, while 0.4 gives 0. Below zero becomes 0,
  // but 150 is not capped. 02:00 at +02:00 is the same instant as midnight UTC, and a fraction of
  // a second is dropped. 06:28:15 in 2106 is 4294967295, the largest time kept; one second later,
  // a time before 1970, plain words or a bare number leave the reset unset.
  const WindowCase cases[] = {
      {R"({"utilization":87.5,"resets_at":"2030-01-01T00:00:00Z"})", 300, PlanWindow{WindowKind::Session, 300, 88, k2030}},
      {R"({"utilization":0.4,"resets_at":"2030-01-01T02:00:00+02:00"})", 300,
       PlanWindow{WindowKind::Session, 300, 0, k2030}},
      {R"({"utilization":150,"resets_at":"2030-01-01T00:00:00.9Z"})", 10080,
       PlanWindow{WindowKind::Weekly, 10080, 150, k2030}},
      {R"({"utilization":-3,"resets_at":"1969-12-31T23:59:59Z"})", 10080, PlanWindow{WindowKind::Weekly, 10080, 0, {}}},
      {R"({"utilization":2.5,"resets_at":"2106-02-07T06:28:16Z"})", 300, PlanWindow{WindowKind::Session, 300, 3, {}}},
      {R"({"utilization":1,"resets_at":"2106-02-07T06:28:15Z"})", 300,
       PlanWindow{WindowKind::Session, 300, 1, 4294967295u}},
      {R"({"utilization":1,"resets_at":"next tuesday"})", 64801, PlanWindow{WindowKind::Other, 64801, 1, {}}},
      {R"({"utilization":1,"resets_at":1893456000})", 64800, PlanWindow{WindowKind::Monthly, 64800, 1, {}}},
      {R"({"utilization":"87"})", 300, std::nullopt},
      {R"({})", 300, std::nullopt},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so each `window` above must be valid JSON.
    EXPECT_EQ(read_window(*json::parse(c.window), c.minutes), c.expected) << c.window;
  }
}

}  // namespace
}  // namespace tarn::usage::claude_usage
