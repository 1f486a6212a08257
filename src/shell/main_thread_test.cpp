/*
 * Checks the waiting call from a worker while the test's own thread turns the loop, from inside a
 * loop task, and with a loop that has been declared ended.
 */
#include "shell/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace tarn::shell {
namespace {

TEST(MainThread, AWaitedTaskRunsOnTheLoopsThreadAndAtOnceThere) {
  std::atomic<bool> done = false;
  bool ran = false;
  std::thread::id ran_on;
  std::thread worker([&] {
    ran = run_on_main_thread_and_wait([&] { ran_on = std::this_thread::get_id(); });
    done = true;
    // Without the wakeup the loop could block in its iteration with no source left, and never look
    // at `done` again.
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // Called from a task on the loop, it does not wait on itself.
  bool inner = false;
  run_on_main_thread([&] { inner = run_on_main_thread_and_wait([] {}); });
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(inner);
}

TEST(MainThreadDeathTest, OnceTheLoopHasEndedNoCallerWaitsForATaskThatWillNeverRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No iteration runs here, so nothing can run a queued task; whether the worker is already
  // waiting or has not yet started when the loop is ended, its call gives false.
  EXPECT_EXIT(
      {
        std::atomic<bool> ran = false;
        bool waiting_ran = true;
        std::thread waiting([&] { waiting_ran = run_on_main_thread_and_wait([&] { ran = true; }); });
        main_loop_ended();
        waiting.join();
        const bool later_ran = run_on_main_thread_and_wait([&] { ran = true; });
        std::exit(!ran && !waiting_ran && !later_ran ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarn::shell
