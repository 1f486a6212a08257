#pragma once
// The reader of the one line that carries nearly every byte a client gets:
// the output message, in the exact compact form the daemon writes it. Such a
// line is read straight into the message; any other line is left to the
// general JSON reader, so what a line means never depends on which one read it.

#include <optional>
#include <string_view>

#include "pty_daemon/protocol.hpp"

namespace pty_daemon {

/// The output message of `line` when it is exactly
/// {"type":"output","id":"…","seq":N,"data":"…"} as the daemon writes it,
/// with well-formed strings and a sequence number that fits; none for any
/// other line, valid or not (the general reader then decides).
std::optional<message::Output> read_output_line(std::string_view line);

}  // namespace pty_daemon
