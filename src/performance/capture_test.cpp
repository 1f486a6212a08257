/*
 * Checks the capture's rules through CaptureBench, which supplies the settings switch and the
 * thread and stream starters and counts how often they are used. The tests pass their own instants
 * to the intake functions, so limits such as 250 ms or 300 s are met exactly and without waiting.
 * Most then look straight into the bench's state to see what was kept. The last test leaves the
 * capture aside and checks how a UI observation is read from JSON.
 */
#include "performance/capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"

#include "performance/performance_test_support.hpp"
#include "performance/sample_records.hpp"

namespace tarn::performance {
namespace {

using namespace std::chrono_literals;
using test::CaptureBench;
using K = UiObservationKind;

// A monotonic instant far enough from the clock's start that observations can be dated back.
const Clock::time_point kT0 = Clock::time_point{} + 1000h;

// Follows the generation through a whole cycle: a refused start leaves it at 0, the first accepted
// one makes it 1, a stop keeps it and the next start makes it 2.
TEST(PerformanceCapture, StartsOnlyWithTheSwitchOnAndOnceWhileRecording) {
  CaptureBench bench(false);
  auto refused = bench.start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_message(refused.error()), "Enable performance capture in Settings first");
  EXPECT_EQ(status(bench.capture), (PerformanceStatus{false, 0, false}));

  bench.switch_to(true);
  EXPECT_EQ(bench.start().value(), (PerformanceStatus{true, 1, false}));
  // The second start returns at the active check, so it neither takes a new generation nor calls
  // the thread starter again.
  EXPECT_EQ(bench.start().value(), (PerformanceStatus{true, 1, false}));
  EXPECT_EQ(bench.thread_starts, 1);

  // 80 ms is above the least delay of 50, so this one report is what makes has_data true after the
  // stop.
  ui_delay_at(bench.capture, 1, 80, kT0, 1000);
  EXPECT_EQ(bench.stop().value(), (PerformanceStatus{false, 1, true}));
  EXPECT_EQ(*bench.live_stops, 1);
  // Stopping a stopped capture answers the same status and is not an error.
  EXPECT_EQ(bench.stop().value(), (PerformanceStatus{false, 1, true}));
  // The next recording drops the stopped one's data.
  EXPECT_EQ(bench.start().value(), (PerformanceStatus{true, 2, false}));
}

// Records and stops once first, so that the failing start has a generation and data it could
// spoil. Both must survive, because set_active returns before it clears or writes anything.
TEST(PerformanceCapture, AThreadThatCannotStartLeavesTheCaptureAsItWas) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  ui_delay_at(bench.capture, 1, 80, kT0, 1000);
  ASSERT_TRUE(bench.stop());
  bench.thread_fails = true;
  auto failed = bench.start();
  ASSERT_FALSE(failed);
  EXPECT_EQ(error_message(failed.error()), "Could not start performance capture");
  EXPECT_EQ(status(bench.capture), (PerformanceStatus{false, 1, true}));
}

// A missing stream does not fail the start; it only takes away the connection and the figures
// meant for it.
TEST(PerformanceCapture, RecordsWithoutALiveStreamWhenItCannotStart) {
  CaptureBench bench;
  bench.with_live = false;
  ASSERT_TRUE(bench.start());
  EXPECT_EQ(live_connection(bench.capture, *bench.settings), std::nullopt);
  // The UI figures stay absent while no stream runs.
  ui_delay_at(bench.capture, 1, 500, kT0, 1000);
  // Both observations are valid and would set a figure if a stream ran. The queue size below shows
  // they are still recorded.
  ui_observations_at(bench.capture, 1, {{K::FrameGap, 90, 0}, {K::TeamPan, 0, 0}}, kT0, 1000);
  EXPECT_FALSE(bench.state().ui.max_heartbeat_delay_ms);
  EXPECT_FALSE(bench.state().ui.max_frame_gap_ms);
  EXPECT_FALSE(bench.state().ui.team_panned);
  EXPECT_EQ(bench.state().ui_observations.size(), 2u);
}

TEST(PerformanceCapture, HeartbeatDelaysKeepTheirLimitsAndMergeWithin250Ms) {
  struct Case {
    std::uint32_t delay;
    bool kept;
  };
  // Each delay gets its own bench, because a second report at the same instant would merge into
  // the first and hide whether it was accepted.
  for (const Case c : {Case{49, false}, Case{50, true}, Case{300000, true}, Case{300001, false}}) {
    CaptureBench bench;
    ASSERT_TRUE(bench.start());
    ui_delay_at(bench.capture, 1, c.delay, kT0, 1000);
    EXPECT_EQ(bench.state().ui_delays.size(), c.kept ? 1u : 0u) << c.delay;
  }
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  ui_delay_at(bench.capture, 1, 100, kT0, 1000);
  // The larger delay takes over the entry with its wall time of 1100. The 250 that follows is
  // smaller and changes nothing, though it still falls within the window.
  ui_delay_at(bench.capture, 1, 400, kT0 + 100ms, 1100);
  ui_delay_at(bench.capture, 1, 250, kT0 + 249ms, 1249);
  ASSERT_EQ(bench.state().ui_delays.size(), 1u);
  EXPECT_EQ(bench.state().ui_delays.front().delay_ms, 400u);
  EXPECT_EQ(bench.state().ui_delays.front().unix_ms, 1100);
  // The entry keeps the instant of its first report, not that of its largest.
  EXPECT_EQ(bench.state().ui_delays.front().at, kT0);
  // Only 150 ms after the 400 was reported, but 250 ms after the entry began, so a new entry is
  // made.
  ui_delay_at(bench.capture, 1, 60, kT0 + 250ms, 1250);
  EXPECT_EQ(bench.state().ui_delays.size(), 2u);
  // Only while a stream runs does the largest delay wait for the next cycle.
  EXPECT_EQ(bench.state().ui.max_heartbeat_delay_ms, 400u);
}

TEST(PerformanceCapture, ObservationsOutsideTheirLimitsAreSkippedOneByOne) {
  struct Case {
    UiObservationInput input;
    bool kept;
  };
  // Rows sit on both sides of the limits: ages 299999 and 300000, frame gaps 33 and 34, input
  // delays 0 and 1. Kinds without a duration are kept only with 0.
  const std::vector<Case> cases = {
      {{K::FrameGap, 34, 299999}, true}, {{K::FrameGap, 34, 300000}, false}, {{K::FrameGap, 33, 0}, false},
      {{K::FrameGap, 300000, 0}, true},  {{K::InputToFrame, 0, 0}, false},  {{K::InputToFrame, 1, 0}, true},
      {{K::TeamPan, 1, 0}, false},       {{K::TeamPan, 0, 0}, true},        {{K::BotStream, 0, 0}, true},
      {{K::TeamNodeExpand, 5, 0}, false},
  };
  for (const auto& c : cases) {
    CaptureBench bench;
    ASSERT_TRUE(bench.start());
    // The wall time plays no part in the checks; only age, kind, duration and the monotonic
    // instant decide.
    ui_observations_at(bench.capture, 1, {c.input}, kT0, 1'000'000);
    EXPECT_EQ(bench.state().ui_observations.size(), c.kept ? 1u : 0u)
        << static_cast<int>(c.input.kind) << " " << c.input.duration_ms << " " << c.input.age_ms;
  }
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  // A batch of six changes nothing, not even its valid entries.
  ui_observations_at(bench.capture, 1, std::vector<UiObservationInput>(6, {K::FrameGap, 40, 0}), kT0, 1000);
  EXPECT_TRUE(bench.state().ui_observations.empty());
  // One dated before the monotonic clock began is skipped.
  ui_observations_at(bench.capture, 1, {{K::FrameGap, 40, 10}}, Clock::time_point{} + 5ms, 1000);
  EXPECT_TRUE(bench.state().ui_observations.empty());
  ui_observations_at(bench.capture, 1, {{K::FrameGap, 40, 100}, {K::FrameGap, 90, 0}, {K::TeamPan, 0, 0}}, kT0, 5000);
  ASSERT_EQ(bench.state().ui_observations.size(), 3u);
  // Arrival at 5000 less an age of 100 gives 4900, and the monotonic instant moves back by the
  // same 100 ms.
  EXPECT_EQ(bench.state().ui_observations.front().unix_ms, 4900);
  EXPECT_EQ(bench.state().ui_observations.front().at, kT0 - 100ms);
  // The larger of the two frame gaps, 40 and 90, both from this one batch.
  EXPECT_EQ(bench.state().ui.max_frame_gap_ms, 90u);
  EXPECT_TRUE(bench.state().ui.team_panned);
}

// Shows that the limit evicts by order of arrival. Evicting by date would remove one of the
// entries dated five seconds earlier and keep the 777.
TEST(PerformanceCapture, TheThreeThousandthObservationPushesOutTheFirstAppended) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  // The first is the newest by date, yet it goes first.
  ui_observations_at(bench.capture, 1, {{K::FrameGap, 777, 0}}, kT0, 10'000);
  // Adds 2999 entries, one per call, which with the first fills the queue to exactly 3000 without
  // pushing anything out.
  for (int i = 1; i < 3000; ++i) ui_observations_at(bench.capture, 1, {{K::FrameGap, 40, 5000}}, kT0, 10'000);
  ASSERT_EQ(bench.state().ui_observations.size(), 3000u);
  ui_observations_at(bench.capture, 1, {{K::FrameGap, 41, 5000}}, kT0, 10'000);
  ASSERT_EQ(bench.state().ui_observations.size(), 3000u);
  // The 777 is gone from the front, so the queue lost its first arrival and the newcomer stands at
  // the back.
  EXPECT_EQ(bench.state().ui_observations.front().duration_ms, 40u);
  EXPECT_EQ(bench.state().ui_observations.back().duration_ms, 41u);
}

TEST(PerformanceCapture, CallsOfAnotherGenerationAreIgnoredOrRefused) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  ASSERT_TRUE(bench.stop());
  // This second start makes the running generation 2, so the two reports for generation 1 below
  // come too late.
  ASSERT_TRUE(bench.start());
  ui_delay_at(bench.capture, 1, 100, kT0, 1000);
  ui_observations_at(bench.capture, 1, {{K::FrameGap, 40, 0}}, kT0, 1000);
  EXPECT_FALSE(bench.state().has_data());

  const auto refused = "Stop recording before discarding, or reload the current capture";
  // The generation is right here, but the capture is still recording.
  EXPECT_EQ(error_message(discard_generation(bench.capture, 2).error()), refused);
  ui_delay_at(bench.capture, 2, 100, kT0, 1000);
  ASSERT_TRUE(bench.stop());
  // Now it is stopped, but the generation is wrong. The refusal must leave the data in place, as
  // the next line checks.
  EXPECT_EQ(error_message(discard_generation(bench.capture, 1).error()), refused);
  EXPECT_TRUE(status(bench.capture).has_data);
  EXPECT_EQ(discard_generation(bench.capture, 2).value(), (PerformanceStatus{false, 2, false}));
  // Nothing to discard is no complaint.
  EXPECT_EQ(discard_generation(bench.capture, 2).value(), (PerformanceStatus{false, 2, false}));
}

// Changing the switch does not stop anything by itself in this test; stop_if_disabled has to be
// called, and it acts on the setting it finds then.
TEST(PerformanceCapture, TheSettingsSwitchStopsARecordingButKeepsItsData) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  ui_delay_at(bench.capture, 1, 100, kT0, 1000);
  // Switched on again before the stop looks: it keeps recording.
  stop_if_disabled(bench.capture, *bench.settings);
  EXPECT_TRUE(status(bench.capture).active);

  bench.switch_to(false);
  stop_if_disabled(bench.capture, *bench.settings);
  EXPECT_EQ(status(bench.capture), (PerformanceStatus{false, 1, true}));
  EXPECT_EQ(*bench.live_stops, 1);
  // The stream was moved out of the state before it was stopped, so none is left behind.
  EXPECT_FALSE(bench.state().live);
}

TEST(PerformanceCapture, TheWindowDropsEntriesOfFiveMinutesWhereverTheyStand) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  // Ages of 1 s, 0 s and 2 s put the youngest entry in the middle, so removing old entries from
  // the front alone would leave the last one behind.
  ui_observations_at(bench.capture, 1, {{K::FrameGap, 40, 1000}, {K::FrameGap, 50, 0}, {K::FrameGap, 60, 2000}}, kT0,
                     10'000);
  // The entries are now 300, 299 and 301 s old. Exactly 300 s already counts as too old, so only
  // the middle one stays.
  trim(bench.state(), kT0 + 299s);
  ASSERT_EQ(bench.state().ui_observations.size(), 1u);
  EXPECT_EQ(bench.state().ui_observations.front().duration_ms, 50u);
  // A stopped capture is trimmed by nobody: status counts what it holds.
  ASSERT_TRUE(bench.stop());
  EXPECT_TRUE(status(bench.capture).has_data);
}

TEST(PerformanceCapture, TheLiveConnectionIsGivenOnlyForTheRunningRecording) {
  CaptureBench bench;
  EXPECT_FALSE(live_connection(bench.capture, *bench.settings));
  ASSERT_TRUE(bench.start());
  ASSERT_TRUE(live_connection(bench.capture, *bench.settings));
  EXPECT_TRUE(live_connection_of(bench.capture, *bench.settings, 1));
  // Generation 0 is the state before any start, so it never matches a running recording.
  EXPECT_FALSE(live_connection_of(bench.capture, *bench.settings, 0));
  bench.switch_to(false);
  // The recording is still active here: the connection is withheld as soon as the switch is off,
  // before anything stops the capture.
  EXPECT_FALSE(live_connection(bench.capture, *bench.settings));
}

TEST(PerformanceCapture, SamplesAloneCountAsData) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  EXPECT_FALSE(status(bench.capture).has_data);
  // Put straight into the state without any UI report, so has_data can only come from the samples.
  bench.state().samples.emplace_back(Clock::now(), CaptureSample{});
  EXPECT_EQ(tarn_core::json::to_json(status(bench.capture)), R"({"active":true,"generation":1,"hasData":true})");
}

// Reading checks names, types and widths, not the capture's limits: a teamPan with a duration of
// 4294967295 is read here, though ui_observations_at would skip it.
TEST(UiObservationRecord, ReadsOnlyItsThreeMembersWithinTheirWidths) {
  // Each row pairs a JSON text with the expected error, and an empty message means the text is
  // accepted. Members may come in any order, while the array form goes by position and needs all
  // three.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {R"({"kind":"teamPan","durationMs":4294967295,"ageMs":0})", ""},
      {R"({"ageMs":3,"durationMs":16,"kind":"botStream"})", ""},
      {R"(["inputToFrame",16,3])", ""},
      {R"({"kind":"frameGap","durationMs":16,"ageMs":3,"page":1})",
       "unknown field `page`, expected one of `kind`, `durationMs`, `ageMs`"},
      {R"({"kind":"frameGap","durationMs":-1,"ageMs":3})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"frameGap","durationMs":4294967296,"ageMs":3})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"frameGap","durationMs":1.0,"ageMs":3})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"kind":"frameGap","durationMs":"16","ageMs":3})", "invalid type: string \"16\", expected u32"},
      {R"({"kind":"frameGap","durationMs":16})", "missing field `ageMs`"},
      {R"({"kind":"FrameGap","durationMs":16,"ageMs":3})",
       "unknown variant `FrameGap`, expected one of `frameGap`, `inputToFrame`, `teamNodeExpand`, `teamPan`, "
       "`botStream`"},
      {R"(["frameGap",16])", "invalid length 2, expected struct UiObservationInput with 3 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct UiObservationInput"},
  };
  for (const auto& [text, message] : rows) {
    // Each text must itself be valid JSON, since value() throws otherwise; the errors compared
    // therefore come from the record mapping and not from the parser.
    auto read = tarn_core::json::from_value<UiObservationInput>(tarn_core::json::parse(text).value());
    EXPECT_EQ(read ? std::string() : read.error().message, message) << text;
  }
}

}  // namespace
}  // namespace tarn::performance
