/*
 * Hands work to the default main loop as heap-made tasks owned by their GLib source, and lets
 * other threads block until it is done. Each waiting call has its own flag; all share one lock,
 * one condition variable and the end-of-loop mark, which is set once and never cleared.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarn::shell {

namespace {

using Task = std::move_only_function<void()>;

gboolean run_once(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source goes away, so a task is freed whether or not it ran.
void drop(gpointer data) { delete static_cast<Task*>(data); }

// Waiting callers are few (a window being built), so they share one lock.
std::mutex wait_lock;
std::condition_variable wait_changed;
bool loop_ended = false;  // under wait_lock

}  // namespace

void run_on_main_thread(std::move_only_function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Task(std::move(task)), drop);
}

void run_on_main_thread_after(std::chrono::milliseconds delay, std::move_only_function<void()> task) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once, new Task(std::move(task)),
                     drop);
}

bool run_on_main_thread_and_wait(std::move_only_function<void()> task) {
  if (g_main_context_is_owner(g_main_context_default())) {
    task();
    return true;
  }
  return run_on_main_thread_until([task = std::move(task)](std::move_only_function<void()> finish) mutable {
    task();
    finish();
  });
}

bool run_on_main_thread_until(std::move_only_function<void(std::move_only_function<void()> finish)> start) {
  if (g_main_context_is_owner(g_main_context_default())) {
    return false;
  }
  // Shared with `finish`, which a later callback may still hold after the end of the loop has let
  // this caller return.
  auto done = std::make_shared<bool>(false);  // under wait_lock
  {
    std::lock_guard hold(wait_lock);
    if (loop_ended) {
      return false;
    }
  }
  run_on_main_thread([start = std::move(start), done]() mutable {
    start([done] {
      {
        std::lock_guard hold(wait_lock);
        *done = true;
      }
      wait_changed.notify_all();
    });
  });
  std::unique_lock hold(wait_lock);
  wait_changed.wait(hold, [&] { return *done || loop_ended; });
  // A loop that ended after `finish` was called still gives true.
  return *done;
}

void main_loop_ended() {
  {
    std::lock_guard hold(wait_lock);
    loop_ended = true;
  }
  wait_changed.notify_all();
}

}  // namespace tarn::shell
