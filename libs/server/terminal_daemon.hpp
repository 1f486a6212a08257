#pragma once
// The host's terminal daemon and the server's client of it: the daemon mode
// (the desktop's daemon keeping hooks in memory rather than in a history
// database, with the server's version and a minute of idleness), and the requests the server sends it with a
// time limit on each reply.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "pty_daemon/client.hpp"
#include "pty_daemon/protocol.hpp"
#include "pty_daemon/server_state.hpp"

namespace tarn_server::terminal_daemon {

using pty_daemon::client::DaemonConnection;

/// The settings the daemon mode hands to the daemon.
struct DaemonConfig {
  std::string version;                    // written to the folder's `version` file
  pty_daemon::EnvironmentEditor prepare;  // applied to each session's command; none does nothing
  std::chrono::nanoseconds idle_time{std::chrono::seconds(60)};
};

/// The server's own settings: its daemon version text, no preparation, 60 s.
DaemonConfig server_daemon_config();

/// Runs the daemon in `folder` until it stops; a folder that another daemon
/// holds is a success that touched nothing. The failure's text otherwise.
std::expected<void, std::string> run_pty_daemon(const std::filesystem::path& folder, const DaemonConfig& config);

/// `--pty-daemon <folder>`: 0 after serving (or when busy); 1 after writing
/// the failure and a line end on standard error.
int pty_daemon_mode(const std::filesystem::path& folder);

/// True when a daemon holds the folder's lock.
bool daemon_running(const std::filesystem::path& folder);

/// True when the folder's `version` file, trimmed, is this server's daemon version.
bool version_file_current(const std::filesystem::path& folder);

/// A connection with its reader thread, or the connection failure's text.
std::expected<DaemonConnection, std::string> open_daemon(const std::filesystem::path& folder);

/// Writes one request line; the write failure's text.
std::expected<void, std::string> write_daemon_request(DaemonConnection& connection, const pty_daemon::Request& request);

inline constexpr std::chrono::seconds kReplyWait{5};

/// Writes the request and takes the connection's next message within `wait`:
/// the message, the text of an `error` reply, "the terminal daemon did not
/// answer", or the write failure's text. Replies are not matched to requests.
std::expected<pty_daemon::Message, std::string> request_reply(DaemonConnection& connection,
                                                             const pty_daemon::Request& request,
                                                             std::chrono::nanoseconds wait = kReplyWait);

}  // namespace tarn_server::terminal_daemon
