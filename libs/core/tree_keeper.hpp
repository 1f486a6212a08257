#pragma once
// A program that must never outlive this process runs under a keeper: a fresh
// start of this executable that waits as the program's parent. A parent-death
// signal reaches only the process it was set on, and what the program starts
// (a daemon that forks twice into a session of its own included) would be
// left running; the keeper adopts all of it, as a child subreaper, and ends
// all of it once this process ends, however it ends, a kill -9 included.

#include <sys/types.h>

#include <expected>

#include "core/child_start.hpp"

namespace tarn_core::tree_keeper {

/// Starts `plan`'s program under a keeper, which takes the plan's
/// descriptors, folder, signals and descriptor limit on to the program; the
/// program gets its own group or session as the plan says, and the keeper
/// leads a group of its own then. The keeper's pid stands for the program:
/// what is sent to the keeper's group goes on to the program's (to the
/// program, from this process, when it has none), and once the program ends
/// the keeper ends what it left running and exits as the program did. Once
/// this process ends, the keeper ends the program and everything descended
/// from it. Answers the keeper's pid, or the errno of the step that failed,
/// the program's exec included (ENOENT for a program that is not there).
std::expected<pid_t, int> start(const child_start::Plan& plan);

}  // namespace tarn_core::tree_keeper
