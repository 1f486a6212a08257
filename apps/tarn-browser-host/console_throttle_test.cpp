/*
 * Drives ConsoleThrottle with clocks moved by hand and with recorded calls, so each pause, wait
 * and sample happens exactly when the test says. Answers are held until answer() runs them, which
 * stands for Chromium having worked through its pile.
 */
#include "console_throttle.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarn_browser_host {
namespace {

using namespace std::chrono_literals;

struct Throttled {
  // An hour past the zero at which the throttle's window starts, so the first report opens a new
  // window.
  Clock::time_point now = Clock::time_point{} + 1h;
  double wall_ms = 1.7e12;
  std::vector<std::string> calls;
  std::vector<std::function<void()>> answers;
  int gaps = 0;
  ConsoleThrottle throttle{[this](std::string method, std::function<void()> answered) {
                             calls.push_back(method);
                             // Only calls that want an answer are held; the others just show up in
                             // `calls`.
                             if (answered) answers.push_back(std::move(answered));
                           },
                           [this] { ++gaps; }, ConsoleClocks{[this] { return now; }, [this] { return wall_ms; }}};

  std::string taken_calls() {
    std::string joined;
    for (const auto& call : calls) joined += call + " ";
    calls.clear();
    return joined;
  }
  void answer() {
    // Moved out first, as an answer may make a call that adds to the list.
    auto pending = std::move(answers);
    answers.clear();
    for (auto& answered : pending) answered();
  }
  void report(int times, std::size_t bytes = 100) {
    // Logged at the present wall time, so these are never late and only the counts matter.
    for (int i = 0; i < times; ++i) throttle.reported(bytes, wall_ms);
  }
};

TEST(ConsoleThrottle, AFloodPausesReportsThenSamplesTheStoreUntilThePageIsCalm) {
  Throttled t;
  // Exactly the limit, which does not pause; 1000 times 100 bytes is also far below the byte
  // limit.
  t.report(1000);
  EXPECT_EQ(t.taken_calls(), "");
  t.now += 1s;  // a new second: the count starts again
  t.report(1000);
  EXPECT_EQ(t.taken_calls(), "");
  t.report(1);
  EXPECT_EQ(t.taken_calls(), "Runtime.disable Runtime.discardConsoleEntries ");
  EXPECT_FALSE(t.throttle.reporting());

  // The wait begins once the pile has gone.
  EXPECT_EQ(t.throttle.next_tick(), std::nullopt);
  t.now += 5s;
  t.answer();
  EXPECT_EQ(t.throttle.next_tick(), t.now + 1s);
  t.now += 999ms;
  t.throttle.tick();
  EXPECT_EQ(t.taken_calls(), "");
  t.now += 1ms;
  t.throttle.tick();
  EXPECT_EQ(t.taken_calls(), "Runtime.enable Runtime.disable Runtime.discardConsoleEntries ");
  EXPECT_EQ(t.gaps, 1);

  // A full sample: the page floods still, and the next wait is twice as long.
  t.report(kFullSampleEvents);
  // 500 events count as full, so the wait goes from 1 to 2 seconds.
  t.answer();
  EXPECT_EQ(t.throttle.next_tick(), t.now + 2s);
  // Doubling gives 4 and 8, then 16 is cut to 8.
  for (auto wait : {4s, 8s, 8s}) {
    t.now = *t.throttle.next_tick();
    t.throttle.tick();
    t.taken_calls();
    // A single report of 2 MiB makes the sample full by bytes alone.
    t.report(1, kFullSampleBytes);
    t.answer();
    EXPECT_EQ(t.throttle.next_tick(), t.now + wait);
  }

  // A small sample: reports go on.
  t.now = *t.throttle.next_tick();
  t.throttle.tick();
  t.taken_calls();
  t.report(10);
  t.answer();
  EXPECT_EQ(t.taken_calls(), "Runtime.enable ");
  EXPECT_TRUE(t.throttle.reporting());
  EXPECT_EQ(t.throttle.next_tick(), std::nullopt);
  // One gap for each sample: the first, three in the loop and the calm one.
  EXPECT_EQ(t.gaps, 5);
}

TEST(ConsoleThrottle, AMessageThatComesLatePausesAtOnceUnlessTheStoreGaveItBack) {
  Throttled t;
  t.throttle.reported(100, t.wall_ms - 400);
  // Without a time a report cannot be late.
  t.throttle.reported(100, std::nullopt);
  EXPECT_EQ(t.taken_calls(), "");
  // 600 ms is over the 500 ms allowed, so one message is enough.
  t.throttle.reported(100, t.wall_ms - 600);
  EXPECT_EQ(t.taken_calls(), "Runtime.disable Runtime.discardConsoleEntries ");

  // Back to reporting, what the store gives back was logged before and is late by design.
  t.answer();
  t.now += 1s;
  t.throttle.tick();
  // Nothing was reported during the sample, so it counts as calm and reporting resumes at the
  // present wall time.
  t.answer();
  t.taken_calls();
  ASSERT_TRUE(t.throttle.reporting());
  t.wall_ms += 5000;
  // Logged 1 ms before reporting resumed, so its 5001 ms do not count as late.
  t.throttle.reported(100, t.wall_ms - 5001);
  EXPECT_TRUE(t.throttle.reporting());
  // Logged 4400 ms after reporting resumed, so here the 600 ms do count.
  t.throttle.reported(100, t.wall_ms - 600);
  EXPECT_FALSE(t.throttle.reporting());
}

}  // namespace
}  // namespace tarn_browser_host
