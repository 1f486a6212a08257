#pragma once
// The kernel sends a child's death signal (PR_SET_PDEATHSIG) when the thread
// that forked it ends, not the process: a pool's, a request's or a turn's
// thread may end while the child runs. Children that are, or may start, such
// programs (a sandbox that ends with what started it) are forked here, on one
// thread that lasts as long as the process.

#include <functional>

namespace tarn_core {

/// Runs `step` on the lasting thread, one caller at a time, and returns once
/// it ran; on the caller's own thread when that thread cannot be made. A
/// child `step` forks must exec or exit without returning from it.
void run_on_lasting_thread(const std::function<void()>& step);

}  // namespace tarn_core
