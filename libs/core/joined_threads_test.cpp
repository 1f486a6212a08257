#include "core/joined_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "support/wait_for.hpp"

namespace tarn_core {
namespace {

// An owner whose parts go after its threads, as the owners that keep them are built.
struct Owner {
  ~Owner() { going = true; }
  std::atomic<bool> going = false;
  JoinedThreads threads;
};

TEST(JoinedThreads, TheEndWaitsForWorkStillRunningAndRefusesNewWork) {
  auto owner = std::make_unique<Owner>();
  std::atomic<bool> done = false;
  std::atomic<bool> refused = false;
  Owner& parts = *owner;
  ASSERT_TRUE(owner->threads.start([&] {
    // Goes on only once its owner is ending.
    if (!test_support::wait_for([&] { return parts.going.load(); })) return;
    refused = test_support::wait_for([&] { return !parts.threads.start([] {}); });
    done = true;
  }));
  owner.reset();
  EXPECT_TRUE(done) << "the work outlived its owner";
  EXPECT_TRUE(refused) << "an ending owner kept starting work";
}

TEST(JoinedThreads, AThreadThatEndsItsOwnerIsNotWaitedForByItself) {
  auto owner = std::make_shared<Owner>();
  std::atomic<bool> other_done = false;
  std::atomic<bool> let_go = false;
  ASSERT_TRUE(owner->threads.start([&other_done] { other_done = true; }));
  const std::weak_ptr<Owner> watched = owner;
  ASSERT_TRUE(owner->threads.start([held = owner, &watched, &let_go]() mutable {
    // Once it holds the last reference, letting go ends the owner on this thread.
    if (!test_support::wait_for([&] { return watched.use_count() == 1; })) return;
    held.reset();
    let_go = true;
  }));
  owner.reset();
  ASSERT_TRUE(test_support::wait_for([&] { return let_go.load(); })) << "the end waited for its own thread";
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(other_done) << "the other thread was not waited for";
}

}  // namespace
}  // namespace tarn_core
