#pragma once
// The terminal daemon process: claims its folder (lock, token, version,
// socket, address), serves connections, and ends once no session has run for
// the idle time, or on shutdown.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "pty_daemon/server_state.hpp"

namespace pty_daemon::server {

/// Opens the session history in the daemon's folder; none when it cannot.
using HistoryOpener = std::function<std::unique_ptr<SessionHistory>(const std::filesystem::path& folder)>;

struct DaemonOptions {
  std::string version;
  EnvironmentEditor environment_editor;
  std::chrono::nanoseconds idle_time = std::chrono::seconds(2);
  HistoryOpener open_history;  // none: the daemon keeps no history and refuses the requests that need one
};

struct DaemonError {
  std::string message;
};

/// Runs the whole life of the daemon in `folder`. Finding the folder held by
/// another daemon is a success that touched nothing.
std::expected<void, DaemonError> run_daemon(const std::filesystem::path& folder, const DaemonOptions& options);

/// The conventional folder: `<home>/daemon/pty-v1`.
std::filesystem::path daemon_dir(const std::filesystem::path& home);

/// True when a daemon holds `folder`'s lock (or the lock cannot be tried).
bool daemon_running(const std::filesystem::path& folder);

/// The accept loop: serves until the idle rule, the shutdown flag, or an
/// accept error other than a passing shortage of descriptors or memory.
/// Sleeps until a client, a session's end or the idle deadline.
std::expected<void, DaemonError> serve(std::shared_ptr<Server> server, int listener,
                                       std::chrono::nanoseconds idle_time);

/// 64 lowercase hexadecimal digits: two random version-4 UUIDs without hyphens.
std::string make_token();

}  // namespace pty_daemon::server
