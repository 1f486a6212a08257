#include "browser/trailing_thumbnails.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tarn::browser {
namespace {

using namespace std::chrono_literals;

TEST(TrailingThumbnails, AFrameDroppedWhileTheWorkerWaitsLeavesItWaitingForTheNext) {
  std::mutex mutex;
  std::condition_variable made_cv;
  std::vector<PageNumber> made;
  TrailingThumbnails thumbnails([&](PageFrame frame) {
    std::lock_guard lock(mutex);
    made.push_back(frame.page);
    made_cv.notify_all();
  });
  // Dropped while the worker waits for it: under the sanitizer this is the
  // case that read a freed deadline.
  for (int i = 0; i < 200; ++i) {
    thumbnails.keep(PageFrame{7, 1, 1, frame_pixels({0, 0, 0, 0})}, TrailingThumbnails::Clock::now() + 2ms);
    thumbnails.drop(7);
  }
  thumbnails.keep(PageFrame{3, 1, 1, frame_pixels({0, 0, 0, 0})}, TrailingThumbnails::Clock::now() + 5ms);
  // A frame whose moment came before its drop (this thread may be kept off
  // the processor that long) is made, and rightly so, but only before the next.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(made_cv.wait_for(lock, 10s, [&] { return std::ranges::find(made, 3u) != made.end(); }));
  EXPECT_EQ(made.back(), 3u);
  EXPECT_EQ(std::ranges::count(made, 3u), 1);
}

}  // namespace
}  // namespace tarn::browser
