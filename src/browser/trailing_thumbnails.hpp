#pragma once
// The frames pages' thumbnails are made of, on a thread of their own so that
// a frame reaches the screen without waiting for its thumbnail. Each page's
// newest frame waits for the end of its thumbnail's one-second wait (none
// when it is over): a page that goes still right after loading would
// otherwise keep the thumbnail of what it showed before (a blank page, most
// often), since a still page paints no further frame to take one from.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "browser/browser_host.hpp"

namespace tarn::browser {

class TrailingThumbnails {
 public:
  using Clock = std::chrono::steady_clock;
  /// Runs on the worker thread, with no lock of ours held.
  using Make = std::function<void(PageFrame)>;

  explicit TrailingThumbnails(Make make);
  ~TrailingThumbnails();
  TrailingThumbnails(const TrailingThumbnails&) = delete;
  TrailingThumbnails& operator=(const TrailingThumbnails&) = delete;

  /// The page's newest frame, to be made into its thumbnail at `due` unless
  /// `drop` comes first; replaces the frame kept before.
  void keep(PageFrame frame, Clock::time_point due);
  /// The page is gone: its kept frame makes no thumbnail.
  void drop(PageNumber page);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace tarn::browser
