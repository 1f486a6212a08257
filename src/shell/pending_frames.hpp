#pragma once
// Frames on their way from the host link's reader thread to the main thread.
// Only the newest frame of each page waits, and one delivery at a time is
// posted, so a burst of frames costs the main loop one wake-up.

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "browser/browser_host.hpp"

namespace tarn::shell {

class PendingFrames {
 public:
  /// Any thread: keeps `frame` in place of the page's waiting one. True when
  /// the caller must post a delivery; false when one is posted already.
  bool put(browser::PageFrame frame);
  /// The delivery, on the main thread: every waiting frame, oldest page first.
  /// A frame put after this call asks for a new delivery.
  std::vector<browser::PageFrame> take();
  /// Any thread: forgets the page's waiting frame.
  void drop(browser::PageNumber page);

 private:
  std::mutex lock_;
  std::map<browser::PageNumber, browser::PageFrame> frames_;
  std::atomic<bool> scheduled_{false};  // a delivery is posted and has not started
};

}  // namespace tarn::shell
