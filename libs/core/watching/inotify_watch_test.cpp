// The inotify layer on a real folder: events arrive as paths, a removed
// folder is forgotten, and a stop from another thread ends a wait without end.

#include "core/watching/inotify_watch.hpp"

#include <sys/inotify.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "support/temp_env.hpp"

namespace tarn_core::watching {
namespace {

namespace fs = std::filesystem;

std::vector<InotifyEvent> read_all(InotifyWatch& watch) {
  std::vector<InotifyEvent> events;
  EXPECT_TRUE(watch.read([&](const InotifyEvent& e) { events.push_back(e); }));
  return events;
}

TEST(InotifyWatch, NamesThePathsOfWhatHappens) {
  const fs::path root = test_support::make_temp_dir("inotify");
  fs::create_directory(root / "sub");
  auto watch = InotifyWatch::open();
  ASSERT_TRUE(watch) << watch.error();
  const std::uint32_t mask = IN_CREATE | IN_DELETE_SELF | IN_ONLYDIR;
  ASSERT_TRUE((*watch)->add(root, mask));
  ASSERT_TRUE((*watch)->add(root / "sub", mask));
  const auto missing = (*watch)->add(root / "missing", mask);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);

  test_support::write_file(root / "sub" / "a.txt", "");
  ASSERT_EQ((*watch)->wait(std::nullopt, true), InotifyWatch::Wait::Ready);
  auto events = read_all(**watch);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].path, root / "sub" / "a.txt");
  EXPECT_TRUE(events[0].named && (events[0].mask & IN_CREATE));

  // The folder's own removal is told once; after that its watch is gone.
  fs::remove_all(root / "sub");
  ASSERT_EQ((*watch)->wait(std::nullopt, true), InotifyWatch::Wait::Ready);
  events = read_all(**watch);
  const auto self = std::ranges::find_if(events, [](const InotifyEvent& e) { return e.mask & IN_DELETE_SELF; });
  ASSERT_NE(self, events.end());
  EXPECT_EQ(self->path, root / "sub");
  EXPECT_FALSE(self->named);
  EXPECT_EQ((*watch)->wait(std::chrono::milliseconds(0), true), InotifyWatch::Wait::TimedOut);
}

TEST(InotifyWatch, AStopEndsTheWait) {
  auto watch = InotifyWatch::open();
  ASSERT_TRUE(watch) << watch.error();
  ASSERT_TRUE((*watch)->add(test_support::make_temp_dir("inotify"), IN_CREATE));
  std::thread stopper([&] { (*watch)->stop(); });
  EXPECT_EQ((*watch)->wait(std::nullopt, true), InotifyWatch::Wait::Stopped);
  stopper.join();
  EXPECT_TRUE((*watch)->stopped());
  EXPECT_EQ((*watch)->wait(std::chrono::milliseconds(0), false), InotifyWatch::Wait::TimedOut);
}

}  // namespace
}  // namespace tarn_core::watching
