#pragma once
// A session whose pseudo-terminal the terminal daemon holds: one daemon
// connection per session, a message pump feeding the handles, and the handle
// operations sent as daemon requests.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "pty_daemon/client.hpp"
#include "terminal/pty_handles.hpp"

namespace tarn::terminal::daemon_host {

/// How long create and attach wait for each answer.
inline constexpr std::chrono::seconds kSessionReplyWait{5};

/// The rows a view of the session keeps above its screen
/// (`terminal.scrollback`), read each time they matter. None: as many as
/// there are, so whatever a cut skipped is said to be dropped.
using ScrollbackRows = std::function<std::uint64_t()>;

/// Connects to the daemon folder within `limit` and starts the connection's
/// reader; the connect failure's text otherwise.
std::expected<pty_daemon::client::DaemonConnection, std::string> open_connection(
    const std::filesystem::path& folder, std::chrono::nanoseconds limit = kSessionReplyWait);

/// Creates the session in the daemon (COLORTERM, TERM_PROGRAM, then the spec's
/// pairs) and attaches to it on the same connection.
std::expected<std::unique_ptr<PtyHandles>, std::string> create_daemon_pty(const std::filesystem::path& folder,
                                                                          const std::string& id,
                                                                          const LaunchSpec& spec,
                                                                          ScrollbackRows scrollback = {});

/// Attaches to a session the daemon in `folder` already runs; the daemon's
/// replay becomes the first output chunk. When the daemon cuts the connection
/// while the session runs (the desktop fell behind), it attaches again after
/// the last output it received, so no output is lost and the session goes on;
/// where the daemon no longer holds all of it, the screen starts over from the
/// daemon's copy with a line saying how much was dropped, unless that copy
/// alone fills the rows a view keeps (`scrollback` and the screen's `rows`,
/// which each resize changes), which the skipped output had left anyway.
std::expected<std::unique_ptr<PtyHandles>, std::string> attach_daemon_pty(
    pty_daemon::client::DaemonConnection connection, const std::filesystem::path& folder, const std::string& id,
    std::uint16_t cols, std::uint16_t rows, ScrollbackRows scrollback = {});

/// "the daemon did not answer: {}" for a wait that ended without a message.
std::string no_answer_text(const pty_daemon::client::MessageChannel::Received& received);

}  // namespace tarn::terminal::daemon_host
