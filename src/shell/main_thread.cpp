#include "shell/main_thread.hpp"

#include <glib.h>

namespace tarn::shell {

namespace {

using Task = std::move_only_function<void()>;

gboolean run_once(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void run_on_main_thread(std::move_only_function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Task(std::move(task)), drop);
}

void run_on_main_thread_after(std::chrono::milliseconds delay, std::move_only_function<void()> task) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once, new Task(std::move(task)),
                     drop);
}

}  // namespace tarn::shell
