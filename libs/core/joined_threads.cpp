#include "core/joined_threads.hpp"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarn_core {

// Shared with the threads, so that one which outlives its owner (it ended the
// owner from inside its work) still has somewhere to put itself.
struct JoinedThreads::State {
  ~State() {
    for (std::thread& thread : ended) {
      if (thread.joinable()) thread.detach();
    }
  }
  bool only_caller_runs() const {
    const auto self = std::this_thread::get_id();
    return std::ranges::all_of(running, [&](const std::thread& thread) { return thread.get_id() == self; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::list<std::thread> running;
  std::vector<std::thread> ended;  // their work is done; each is joined by the next start or the end
  bool closed = false;
};

JoinedThreads::JoinedThreads() : state_(std::make_shared<State>()) {}

JoinedThreads::~JoinedThreads() {
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    state_->changed.wait(lock, [&] { return state_->only_caller_runs(); });
    ended.swap(state_->ended);
  }
  const auto self = std::this_thread::get_id();
  for (std::thread& thread : ended) {
    if (thread.get_id() == self) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

bool JoinedThreads::start(std::function<void()> work) {
  std::vector<std::thread> done;
  bool started = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    done.swap(state_->ended);
    const auto slot = state_->running.emplace(state_->running.end());
    try {
      // The thread files itself under the lock this start holds, so its slot is filled first.
      *slot = std::thread([state = state_, slot, work = std::move(work)]() mutable {
        {
          auto task = std::move(work);
          task();
        }  // what the work held goes before the thread counts as done
        std::lock_guard done_lock(state->mutex);
        state->ended.push_back(std::move(*slot));
        state->running.erase(slot);
        state->changed.notify_all();
      });
      started = true;
    } catch (const std::system_error&) {
      state_->running.erase(slot);
    }
  }
  for (std::thread& thread : done) thread.join();
  return started;
}

bool JoinedThreads::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->only_caller_runs(); });
}

}  // namespace tarn_core
