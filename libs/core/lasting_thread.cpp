#include "core/lasting_thread.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/thread_name.hpp"

namespace tarn_core {
namespace {

class LastingThread {
 public:
  void run(const std::function<void()>& step) {
    std::lock_guard one_at_a_time(callers_);
    std::unique_lock lock(mutex_);
    if (!serving_) {
      try {
        std::thread([this] { serve(); }).detach();
        serving_ = true;
      } catch (const std::system_error&) {
        lock.unlock();
        step();
        return;
      }
    }
    job_ = &step;
    done_ = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_; });
    job_ = nullptr;
  }

 private:
  void serve() {
    // Signals are for the threads that wait for them, never this one.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    name_this_thread("tarn-child-start");
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return job_ != nullptr && !done_; });
      const std::function<void()>* job = job_;
      lock.unlock();
      (*job)();
      lock.lock();
      done_ = true;
      changed_.notify_all();
    }
  }

  std::mutex callers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool serving_ = false;
  const std::function<void()>* job_ = nullptr;
  bool done_ = false;
};

std::atomic<LastingThread*> g_lasting{nullptr};

// Never destroyed: its thread runs until the process ends. A forked copy of
// this process has none of its threads, and may hold its locks as they were
// caught mid-use: it makes one of its own.
LastingThread& lasting_thread() {
  static const int forks_reset = ::pthread_atfork(nullptr, nullptr, [] { g_lasting.store(nullptr); });
  (void)forks_reset;
  LastingThread* current = g_lasting.load();
  if (current == nullptr) {
    auto* made = new LastingThread;
    if (g_lasting.compare_exchange_strong(current, made)) {
      current = made;
    } else {
      delete made;
    }
  }
  return *current;
}

}  // namespace

void run_on_lasting_thread(const std::function<void()>& step) { lasting_thread().run(step); }

}  // namespace tarn_core
