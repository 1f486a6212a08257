#include "shell/pending_frames.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tarn::shell {
namespace {

// The frame's sequence number rides in its width.
browser::PageFrame frame(browser::PageNumber page, std::uint32_t sequence) {
  return browser::PageFrame{page, sequence, 1, browser::frame_pixels(std::vector<std::uint8_t>(4, 0))};
}

TEST(PendingFrames, ABurstAsksForOneDeliveryThatTakesOnlyTheNewestFrameOfEachPage) {
  PendingFrames pending;
  EXPECT_TRUE(pending.put(frame(1, 1)));
  EXPECT_FALSE(pending.put(frame(1, 2)));
  EXPECT_FALSE(pending.put(frame(2, 1)));
  EXPECT_FALSE(pending.put(frame(1, 3)));

  const std::vector<browser::PageFrame> taken = pending.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].page, 1u);
  EXPECT_EQ(taken[0].width, 3u);
  EXPECT_EQ(taken[1].page, 2u);
  EXPECT_TRUE(pending.take().empty());

  // Once the delivery has started, the next frame asks for another.
  EXPECT_TRUE(pending.put(frame(1, 4)));
}

TEST(PendingFrames, ADroppedPageLeavesNothingToDeliver) {
  PendingFrames pending;
  EXPECT_TRUE(pending.put(frame(1, 1)));
  EXPECT_FALSE(pending.put(frame(2, 1)));
  pending.drop(1);
  pending.drop(9);  // a page with nothing waiting
  const std::vector<browser::PageFrame> taken = pending.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].page, 2u);
}

// Writers on several threads and a main loop that delivers whenever asked:
// every page's last frame arrives, in order, and no delivery is asked for
// while one is already waiting.
TEST(PendingFrames, FramesFromManyThreadsAreNeverLeftBehind) {
  PendingFrames pending;
  constexpr int kPages = 4;
  constexpr std::uint32_t kFrames = 2000;

  std::mutex lock;
  std::condition_variable asked;
  int posted = 0;     // deliveries asked for and not yet run
  int max_posted = 0;
  bool writers_done = false;

  std::map<browser::PageNumber, std::uint32_t> newest;
  bool out_of_order = false;
  std::thread loop([&] {
    std::unique_lock hold(lock);
    while (true) {
      asked.wait(hold, [&] { return posted > 0 || writers_done; });
      if (posted == 0) {
        return;
      }
      --posted;
      hold.unlock();
      for (const browser::PageFrame& f : pending.take()) {
        out_of_order = out_of_order || f.width <= newest[f.page];
        newest[f.page] = f.width;
      }
      hold.lock();
    }
  });

  std::vector<std::thread> writers;
  for (int page = 1; page <= kPages; ++page) {
    writers.emplace_back([&, page] {
      for (std::uint32_t sequence = 1; sequence <= kFrames; ++sequence) {
        if (pending.put(frame(static_cast<browser::PageNumber>(page), sequence))) {
          std::lock_guard hold(lock);
          max_posted = std::max(max_posted, ++posted);
          asked.notify_one();
        }
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  {
    std::lock_guard hold(lock);
    writers_done = true;
    asked.notify_one();
  }
  loop.join();

  EXPECT_FALSE(out_of_order);
  EXPECT_EQ(max_posted, 1);
  for (int page = 1; page <= kPages; ++page) {
    EXPECT_EQ(newest[static_cast<browser::PageNumber>(page)], kFrames) << "page " << page;
  }
}

}  // namespace
}  // namespace tarn::shell
