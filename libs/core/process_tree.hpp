#pragma once
// A process and all it started, found through the children /proc lists under
// each of its threads (by every process's parent where the kernel has no such
// lists), and ended so that none forks on while it is ended.

#include <sys/types.h>

#include <vector>

namespace tarn_core::process_tree {

/// Every live process descended from `root` (its children, theirs, ...),
/// read from the files of those processes alone.
std::vector<pid_t> descendants_of(pid_t root);

/// Stops every process descended from `root`, round after round so one caught
/// between fork and stop is found too, then kills each with its group (never
/// the caller's own group).
void end_descendants(pid_t root);

/// Stops `root` (its group too when `with_group`), ends its descendants as
/// `end_descendants` does, then kills it.
void end_tree(pid_t root, bool with_group);

}  // namespace tarn_core::process_tree
