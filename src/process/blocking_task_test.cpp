/*
 * Checks that each way a job can end reaches `done` as the right outcome: a value, its own error,
 * a throw, or being dropped before it ran. Most cases go through `run_and_wait`, which turns the
 * callback into a blocking call. The last one drives the runtime by hand, since it has to stop the
 * pool while a job is queued.
 */
#include "process/blocking_task.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>

namespace tarn::blocking_task {
namespace {

using error::IpcError;
using error::IpcErrorKind;

template <typename T, typename E>
std::expected<T, IpcError> run_and_wait(Runtime& runtime, std::move_only_function<std::expected<T, E>()> job) {
  std::promise<std::expected<T, IpcError>> promise;
  auto future = promise.get_future();
  // Capturing the local promise by reference works because `get` below keeps this frame alive
  // until the outcome is set.
  run<T, E>(runtime, std::move(job), [&promise](std::expected<T, IpcError> outcome) {
    promise.set_value(std::move(outcome));
  });
  return future.get();
}

TEST(BlockingTask, ValueAndOwnErrorPassThrough) {
  Runtime runtime;
  auto value = run_and_wait<int, IpcError>(runtime, [] { return std::expected<int, IpcError>(7); });
  EXPECT_EQ(value, 7);
  auto own = run_and_wait<int, IpcError>(
      runtime, [] { return std::expected<int, IpcError>(std::unexpected(IpcError{IpcErrorKind::Internal, "own"})); });
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().message, "own");
}

TEST(BlockingTask, ThrownJobAnswersInternalWithQuotedText) {
  Runtime runtime;
  auto failed = run_and_wait<int, IpcError>(runtime, []() -> std::expected<int, IpcError> {
    throw std::runtime_error("bad \"x\"\nnext\\");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, IpcErrorKind::Internal);
  // The id differs from run to run, so it is matched as digits. The quotes, the line break and the
  // backslash of the thrown text must arrive escaped.
  EXPECT_TRUE(std::regex_match(failed.error().message,
                               std::regex(R"(background task failed: task \d+ panicked with message "bad \\"x\\"\\nnext\\\\")")))
      << failed.error().message;

  // An int is none of the types whose text can be read, so the message ends after "panicked".
  auto opaque = run_and_wait<int, IpcError>(runtime, []() -> std::expected<int, IpcError> { throw 42; });
  EXPECT_TRUE(std::regex_match(opaque.error().message, std::regex(R"(background task failed: task \d+ panicked)")))
      << opaque.error().message;
}

// Both jobs throw the same text, so the id is the only part in which the two messages can differ.
TEST(BlockingTask, ConcurrentFailuresGetDistinctIds) {
  Runtime runtime;
  auto job = []() -> std::expected<int, IpcError> { throw std::runtime_error("x"); };
  auto a = run_and_wait<int, IpcError>(runtime, job);
  auto b = run_and_wait<int, IpcError>(runtime, job);
  EXPECT_NE(a.error().message, b.error().message);
}

TEST(BlockingTask, JobDroppedUnrunAnswersCancelled) {
  // Declared outside the block, so that the promise outlives the runtime whose job refers to it.
  std::promise<std::expected<int, IpcError>> promise;
  auto future = promise.get_future();
  {
    Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
    std::promise<void> release;
    auto released = release.get_future().share();
    // Occupy the only blocking thread so the next job is still queued at stop.
    runtime.spawn_blocking([released] { released.wait(); });
    run<int, IpcError>(runtime, [] { return std::expected<int, IpcError>(1); },
                       [&promise](std::expected<int, IpcError> outcome) { promise.set_value(std::move(outcome)); });
    // Stopping comes before the release: a thread freed first could take the queued job and answer
    // 1 instead of "cancelled".
    runtime.stop();
    release.set_value();
  }
  auto outcome = future.get();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(std::regex_match(outcome.error().message, std::regex(R"(background task failed: task \d+ was cancelled)")))
      << outcome.error().message;
}

}  // namespace
}  // namespace tarn::blocking_task
