#pragma once
// Ending what a test left running outside its own process tree: a terminal
// daemon that outlives its host by design, and the programs in its sessions.

#include <string_view>

namespace test_support {

/// Sends SIGKILL to every process whose environment holds `entry` (such as
/// "HOME=/tmp/x"), other than this one.
void kill_processes_with_env(std::string_view entry);

}  // namespace test_support
