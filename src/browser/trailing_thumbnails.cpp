#include "browser/trailing_thumbnails.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "core/thread_name.hpp"

namespace tarn::browser {

struct TrailingThumbnails::State {
  struct Waiting {
    PageFrame frame;
    Clock::time_point due;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::map<PageNumber, Waiting> waiting;
  bool stopping = false;
  Make make;

  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (waiting.empty()) {
        changed.wait(lock);
        continue;
      }
      auto first = waiting.begin();
      for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if (it->second.due < first->second.due) first = it;
      }
      // A copy: `drop` may erase the entry while this thread waits, and the
      // wait reads its deadline again after waking.
      const Clock::time_point due = first->second.due;
      if (Clock::now() < due) {
        changed.wait_until(lock, due);
        continue;
      }
      PageFrame frame = std::move(first->second.frame);
      waiting.erase(first);
      lock.unlock();
      make(std::move(frame));
      lock.lock();
    }
  }
};

TrailingThumbnails::TrailingThumbnails(Make make) : state_(std::make_shared<State>()) {
  state_->make = std::move(make);
  worker_ = std::thread([state = state_] {
    tarn_core::name_this_thread("tarn-thumbnails");
    state->run();
  });
}

TrailingThumbnails::~TrailingThumbnails() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->waiting.clear();
  }
  state_->changed.notify_all();
  // The last owner may let go inside `make`, on the worker itself: it then
  // ends on its own, holding the state it shares.
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

void TrailingThumbnails::keep(PageFrame frame, Clock::time_point due) {
  {
    std::lock_guard lock(state_->mutex);
    const PageNumber page = frame.page;
    state_->waiting.insert_or_assign(page, State::Waiting{std::move(frame), due});
  }
  state_->changed.notify_all();
}

void TrailingThumbnails::drop(PageNumber page) {
  std::lock_guard lock(state_->mutex);
  state_->waiting.erase(page);
}

}  // namespace tarn::browser
