/*
 * Drives sampling_loop with a fake sampler and a fake pause, so no test waits for the real period
 * or reads /proc. The first test runs the loop on another thread and uses Cycles to hold it
 * between cycles while it inspects the state. The other two call the loop directly, since it
 * returns by itself once its generation no longer records.
 */
#include "performance/live/sampling_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "performance/performance_test_support.hpp"

namespace tarn::performance::live {
namespace {

using namespace std::chrono_literals;
using test::CaptureBench;
using test::CountingEndpoint;

// Lets the loop run one cycle at a time: each pause waits for the test's go.
class Cycles {
 public:
  // The nth pause returns once `allowed_` has reached n. It has no time limit, so a test must
  // allow enough cycles before it waits for the loop to end.
  void pause(Clock::duration) {
    std::unique_lock lock(mutex_);
    ++paused_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return allowed_ >= paused_; });
  }
  // Gives false when the loop has not reached that many pauses within 10 s, so a stuck loop fails
  // the test instead of hanging it.
  bool wait_paused(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return paused_ >= count; });
  }
  void allow(int count) {
    std::lock_guard lock(mutex_);
    // Sets the total number of pauses let through; it does not add to it.
    allowed_ = count;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int paused_ = 0;
  int allowed_ = 0;
};

TEST(SamplingLoop, SamplesEveryCycleAndAsksTheDaemonEveryEighth) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  auto* endpoint = dynamic_cast<CountingEndpoint*>(bench.state().live.get());
  ASSERT_NE(endpoint, nullptr);
  Cycles cycles;
  // The loop's thread fills these without a lock. The test reads them after wait_paused, when the
  // loop stands still in a pause.
  std::vector<bool> pss;
  std::vector<std::optional<DaemonIdentity>> identities;
  int queries = 0;
  DaemonQuery daemon = [&]() -> std::optional<DaemonReading> {
    // The first answers, the second (cycle 8) does not: the identity stays.
    if (++queries > 1) return std::nullopt;
    return DaemonReading{std::pair{std::uint32_t{20}, std::uint64_t{555}}, {2, 300, 40}};
  };
  LoopParts parts{.sample = [&](bool read_pss, const std::optional<DaemonIdentity>& identity) {
                    pss.push_back(read_pss);
                    identities.push_back(identity);
                    return LinuxSample{};
                  },
                  .pause = [&](Clock::duration) { cycles.pause({}); }};
  auto loop = std::async(std::launch::async, [&] {
    sampling_loop(bench.capture.core(), bench.capture.export_lock(), daemon, 1, parts);
  });
  // Cycle 0 has been stored by now, so the UI figure set next belongs to cycle 1.
  ASSERT_TRUE(cycles.wait_paused(1));
  {
    std::lock_guard lock(bench.capture.core()->mutex);
    bench.state().ui.team_panned = true;
  }
  // Lets nine pauses through, so cycles 0 to 9 run and the loop stops in its tenth pause.
  cycles.allow(9);
  ASSERT_TRUE(cycles.wait_paused(10));
  {
    std::lock_guard lock(bench.capture.core()->mutex);
    EXPECT_EQ(bench.state().samples.size(), 10u);
    ASSERT_EQ(endpoint->published.size(), 10u);
    EXPECT_TRUE(endpoint->published[0].daemon_sessions);
    EXPECT_FALSE(endpoint->published[1].daemon_sessions);
    // Cycle 8 did ask, but got no answer, so it carries no sessions and not the old ones either.
    EXPECT_FALSE(endpoint->published[8].daemon_sessions);
    EXPECT_FALSE(bench.state().samples[1].second.daemon_sessions);
    // The figures are taken by the next cycle and cleared.
    EXPECT_TRUE(endpoint->published[1].ui.team_panned);
    EXPECT_FALSE(endpoint->published[2].ui.team_panned);
    EXPECT_EQ(endpoint->published[0].schema_version, 1u);
  }
  EXPECT_EQ(queries, 2);
  // Pss is asked for in cycles 0 and 8.
  EXPECT_EQ(pss, (std::vector<bool>{true, false, false, false, false, false, false, false, true, false}));
  // The identity comes with the first answer and outlives the failed query of cycle 8.
  ASSERT_TRUE(identities[0]);
  EXPECT_EQ(identities[0]->pid, 20u);
  ASSERT_TRUE(identities[9]);
  EXPECT_EQ(identities[9]->start_ticks, 555u);

  ASSERT_TRUE(bench.stop());
  // The loop is still held in a pause when the capture stops. Once released, it finds the capture
  // ended at the top of the next cycle and returns without an eleventh sample.
  cycles.allow(100);
  EXPECT_EQ(loop.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(bench.state().samples.size(), 10u);
}

TEST(SamplingLoop, ASampleTakenWhileTheCaptureStopsIsDropped) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  // Stopping from inside the sampler falls between the two generation checks, so only the second
  // can catch it.
  LoopParts parts{.sample = [&](bool, const std::optional<DaemonIdentity>&) {
                    (void)bench.stop();
                    return LinuxSample{};
                  },
                  .pause = [](Clock::duration) {}};
  sampling_loop(bench.capture.core(), bench.capture.export_lock(), {}, 1, parts);
  EXPECT_TRUE(bench.state().samples.empty());
}

TEST(SamplingLoop, AnOlderGenerationEndsWithoutTouchingTheNewerCapture) {
  CaptureBench bench;
  ASSERT_TRUE(bench.start());
  ASSERT_TRUE(bench.stop());
  ASSERT_TRUE(bench.start());
  int sampled = 0;
  LoopParts parts{.sample = [&](bool, const std::optional<DaemonIdentity>&) {
                    ++sampled;
                    return LinuxSample{};
                  },
                  .pause = [](Clock::duration) {}};
  // The second start has replaced generation 1, so the loop must return at its first check, before
  // it samples even once.
  sampling_loop(bench.capture.core(), bench.capture.export_lock(), {}, 1, parts);
  EXPECT_EQ(sampled, 0);
  EXPECT_FALSE(bench.state().has_data());
}

}  // namespace
}  // namespace tarn::performance::live
