/*
 * Drives the hub without a real main loop: posted tasks wait in a queue until a test drains it,
 * and deliveries are recorded in a list to compare. Nothing arrives between emit and drain, which
 * lets the tests tell posting from delivering. Listener counts and forgotten views are then
 * checked by what the next drain records.
 */
#include "shell/event_hub.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace tarn::shell {
namespace {

// Stands in for the main loop: tasks wait until the test runs them.
struct FakeLoop {
  // Guards tasks, since a worker thread may post while the test thread drains.
  std::mutex mutex;
  std::deque<std::move_only_function<void()>> tasks;
  MainPoster poster() {
    return [this](std::move_only_function<void()> task) {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    };
  }
  void drain() {
    for (;;) {
      std::move_only_function<void()> task;
      {
        std::lock_guard lock(mutex);
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      // Runs with the lock released: a task that posts again would otherwise block on the mutex
      // its own thread holds.
      task();
    }
  }
};

struct Delivered {
  ViewId view;
  std::string name;
  std::string payload;
  bool operator==(const Delivered&) const = default;
};

TEST(EventHub, RefusesBadNamesAndPayloads) {
  FakeLoop loop;
  EventHub hub(loop.poster(), [](ViewId, const std::string&, const std::string&) {});
  for (std::string_view name : {"", "terminal exit", "a.b", "ü", "x\"y", "a;b"}) {
    EXPECT_FALSE(hub.emit(name, "{}")) << name;
  }
  for (std::string_view name : {"team-changed", "tarn://close-requested", "A_b:9/c"}) {
    EXPECT_TRUE(hub.emit(name, "{}")) << name;
  }
  // A cut-off object, text after a complete value and an empty string are each refused as not
  // being JSON.
  EXPECT_FALSE(hub.emit("team-changed", "{"));
  EXPECT_FALSE(hub.emit("team-changed", "{} alert(1)"));
  EXPECT_FALSE(hub.emit("team-changed", ""));
}

TEST(EventHub, DeliversToEveryListeningViewFromAnyThread) {
  FakeLoop loop;
  std::vector<Delivered> seen;
  EventHub hub(loop.poster(), [&](ViewId view, const std::string& name, const std::string& payload) {
    seen.push_back({view, name, payload});
  });
  hub.listen(1, "team-changed");
  hub.listen(2, "team-changed");
  hub.listen(2, "terminal-exit");
  hub.listen(3, "terminal-exit");

  std::thread worker([&] { EXPECT_TRUE(hub.emit("team-changed", "{}")); });
  worker.join();
  EXPECT_TRUE(seen.empty());  // nothing reaches a page off the main loop
  loop.drain();
  EXPECT_EQ(seen, (std::vector<Delivered>{{1, "team-changed", "{}"}, {2, "team-changed", "{}"}}));

  // Two listeners of one name in one view: one delivery, and the name stays
  // until both are gone.
  seen.clear();
  // View 3 already listened once, so this makes 2 and the unlisten below leaves 1.
  hub.listen(3, "terminal-exit");
  EXPECT_TRUE(hub.unlisten(3, "terminal-exit"));
  EXPECT_TRUE(hub.listens(3, "terminal-exit"));
  // View 2 also listened for terminal-exit; without this the drain would record a delivery to it
  // as well.
  hub.forget_view(2);
  ASSERT_TRUE(hub.emit("terminal-exit", R"({"id":"a","exitCode":null})"));
  loop.drain();
  EXPECT_EQ(seen, (std::vector<Delivered>{{3, "terminal-exit", R"({"id":"a","exitCode":null})"}}));
  EXPECT_TRUE(hub.unlisten(3, "terminal-exit"));
  EXPECT_FALSE(hub.unlisten(3, "terminal-exit"));
  EXPECT_FALSE(hub.listens(3, "terminal-exit"));
}

}  // namespace
}  // namespace tarn::shell
