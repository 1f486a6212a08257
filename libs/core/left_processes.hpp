#pragma once
// Processes an earlier run of this program started and left running when it
// was killed outright: named by pid and start time, as a pid alone is reused.

#include <cstdint>
#include <optional>

namespace tarn_core::process {

/// When process `pid` started, in clock ticks since boot (/proc/<pid>/stat),
/// or none when there is no such process.
std::optional<std::uint64_t> start_time(int pid);

/// Ends a process an earlier run left (its own group, when it leads one, and
/// every process descended from it, as `Child::kill_tree` does), but only
/// while `pid` still names the process that started at `started`. True when
/// it was there to end.
bool end_left_tree(int pid, std::uint64_t started);

}  // namespace tarn_core::process
