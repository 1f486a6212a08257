#pragma once
// A program run as this process's child rather than in its place, so that
// something can follow once it ends: Tarn's sealed mode takes away what it
// held for a view, the engine's shell looks at what a command left.

#include <functional>

namespace tarn::bots::isolation {

/// Runs `program` with `argv` and `envp` as a child that gets only the
/// standard streams, passes on SIGTERM and SIGHUP sent to this process alone,
/// and ends the child when this process's parent ends. Once the child ends,
/// calls `after`, then ends as the child did: with its exit code, which it
/// returns, or by its signal. 127 when the child could not start (`after`
/// called all the same).
int run_as_child(const char* program, char** argv, char** envp, const std::function<void()>& after);

}  // namespace tarn::bots::isolation
