#pragma once
// The foreground of a terminal read from /proc: the terminal's foreground
// process group (field 8 of the shell's stat line) and its leader's argv; and
// what the shell holds: the typed input it has not read and its children.

#include <cstdint>
#include <memory>

#include "agents/agent_monitor.hpp"

namespace tarn::agents {

/// A reader for the terminal whose session leader (the shell) is `shell_pid`.
std::shared_ptr<ForegroundReader> proc_foreground_reader(std::uint32_t shell_pid);

}  // namespace tarn::agents
