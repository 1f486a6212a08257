#pragma once
// A session's pseudo-terminal opened in the desktop process (the daemon is off
// or could not be reached).

#include <memory>

#include "terminal/pty_handles.hpp"
#include "terminal/terminal_info.hpp"

namespace tarn::terminal {

/// Opens a terminal of the spec's size in its folder and starts its shell with
/// TERM, COLORTERM, TERM_PROGRAM and the spec's pairs. InvalidSize for 0 columns
/// or rows, MissingDirectory for a folder that is no directory, SpawnFailed else.
std::expected<std::unique_ptr<PtyHandles>, TerminalError> spawn_in_process_pty(const LaunchSpec& spec);

}  // namespace tarn::terminal
