#pragma once
// The desktop's side of the terminal daemon: finding it, starting it when
// nobody answers, its one-shot requests, its status, and stopping it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "pty_daemon/daemon_spawn.hpp"
#include "pty_daemon/protocol.hpp"
#include "terminal/daemon_pty.hpp"
#include "terminal/pty_handles.hpp"

namespace tarn::terminal::daemon_host {

/// One per manager; immutable apart from the outcome of the last session start.
struct DaemonHost {
  std::filesystem::path folder;
  std::optional<std::filesystem::path> program;  // none: the daemon cannot be started from here
  std::function<bool()> enabled;                 // reads `terminal.ptyDaemon` at every use
  ScrollbackRows scrollback_rows;                // reads `terminal.scrollback` at every use

  std::mutex outcome_mutex;
  std::uint8_t outcome = 2;  // 2 nobody asked yet, 1 the last start got the daemon, 0 it did not
};

enum class DaemonState { Idle, Connected, Degraded };

struct DaemonStatus {
  bool enabled = false;
  DaemonState state = DaemonState::Idle;
  std::uint32_t sessions = 0;
};

/// How long one-shot requests wait for each answer.
inline constexpr std::chrono::seconds kRequestWait{2};
/// Start-up retry of a session start that found no daemon.
inline constexpr std::chrono::milliseconds kRetryPause{50};
inline constexpr std::chrono::seconds kStartWait{3};

using pty_daemon::client::spawn_daemon_process;

/// The session's handles from the daemon, starting it and retrying for 3 s
/// when the first attempt fails; none when the daemon is off or unreachable.
std::unique_ptr<PtyHandles> create_through_daemon(DaemonHost& host, const std::string& id, const LaunchSpec& spec);

/// Sends one request on a fresh connection and waits 2 s for `ok`; the
/// daemon's error message or a description of the other outcome otherwise.
std::expected<void, std::string> request_expecting_ok(const std::filesystem::path& folder,
                                                      const pty_daemon::Request& request);

/// The daemon's session ids; none on any failure or time-out.
std::optional<std::vector<std::string>> list_daemon_sessions(const std::filesystem::path& folder);

/// The sessions the daemon started without the app; none on failure.
std::optional<std::vector<pty_daemon::OutsideSession>> list_outside_sessions(const std::filesystem::path& folder);

/// The hook events the daemon held for `session` while the hub was away, in
/// arrival order; empty on any failure.
std::vector<pty_daemon::PendingEvent> take_held_events(const std::filesystem::path& folder, const std::string& session);

/// Kills each id on one connection; errors are ignored.
void kill_daemon_sessions(const std::filesystem::path& folder, const std::vector<std::string>& ids);

/// True only when the folder's `version` file holds exactly `version`.
bool daemon_version_current(const std::filesystem::path& folder, std::string_view version);

/// Sends `shutdown` and waits up to 3 s for the daemon to let go of its lock.
void shutdown_daemon(const std::filesystem::path& folder);

/// The daemon's summed memory in MiB (capped at u32), none when it does not answer in 2 s.
std::optional<std::uint32_t> daemon_memory_mib(const std::filesystem::path& folder);

/// Opens a session the desktop did not start (`--pty-session`): starts the
/// daemon from `program` when nobody answers (3 s), runs the default login
/// shell in `cwd` marked as outside the app, and types `command` and a
/// carriage return into it. The new session id, or the failure's English text.
std::expected<std::string, std::string> create_outside_session(const std::filesystem::path& folder,
                                                               const std::optional<std::filesystem::path>& program,
                                                               const std::string& cwd,
                                                               const std::optional<std::string>& command);

/// `shell` with `-l` when given, else the default shell.
ShellCommand shell_or_default(const std::optional<std::string>& shell);
/// SHELL when it names an existing regular file, else the account's login shell
/// from the user database when it is one /etc/shells lists, else /bin/sh; with `-l`.
ShellCommand default_shell();

}  // namespace tarn::terminal::daemon_host

template <>
struct tarn_core::json::Mapping<tarn::terminal::daemon_host::DaemonState> {
  using E = tarn::terminal::daemon_host::DaemonState;
  static constexpr std::string_view name = "DaemonState";
  static constexpr auto names = enum_names<E>(
      {{E::Idle, "idle", " No session has asked for the daemon yet."},
       {E::Connected, "connected"},
       {E::Degraded, "degraded",
        " A session asked for the daemon and could not get it; the daemon is not answering now."}});
};
template <>
struct tarn_core::json::Mapping<tarn::terminal::daemon_host::DaemonStatus> {
  using T = tarn::terminal::daemon_host::DaemonStatus;
  static constexpr std::string_view name = "DaemonStatus";
  static constexpr auto fields = std::tuple{field("enabled", &T::enabled), field("state", &T::state),
                                            field("sessions", &T::sessions).doc(" Running sessions that the daemon holds.")};
};
