#pragma once
// The ordered shut-down of the desktop backend, once, after the event loop ends.

#include "base/app_handle.hpp"

namespace tarn {

/// Runs the exit steps in their fixed order; none reports a failure.
void app_exit_steps(AppHandle& app);

/// Before the exit steps of a quit by SIGTERM or SIGINT, which no dialog asked.
void app_quit_signalled(AppHandle& app);

}  // namespace tarn
