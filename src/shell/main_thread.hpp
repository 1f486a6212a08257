#pragma once
// Running work on the GTK main thread from anywhere.

#include <chrono>
#include <functional>

namespace tarn::shell {

/// Queues `task` to run once on the main loop; safe from any thread. A task
/// queued after the loop has ended is dropped unrun.
void run_on_main_thread(std::move_only_function<void()> task);

/// As run_on_main_thread, no sooner than `delay` from now.
void run_on_main_thread_after(std::chrono::milliseconds delay, std::move_only_function<void()> task);

/// Runs `task` on the main loop and waits until it has run; on the main thread
/// it runs at once. False when the loop ended first and the task never ran.
bool run_on_main_thread_and_wait(std::move_only_function<void()> task);

/// Runs `start` on the main loop, handing it `finish`, and waits until `finish`
/// is called there, at once or from a later callback (a dialog's answer).
/// False when the loop ended first, or when called on the main thread, which
/// would wait on itself.
bool run_on_main_thread_until(std::move_only_function<void(std::move_only_function<void()> finish)> start);

/// Called once the main loop has ended: callers waiting on
/// run_on_main_thread_and_wait stop waiting, and later ones do not start.
void main_loop_ended();

}  // namespace tarn::shell
