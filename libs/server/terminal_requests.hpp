#pragma once
// The terminal requests of the link: create, kill and list terminals in the
// host's terminal daemon, starting it (or replacing one of an older build)
// when a terminal is created.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "remote_wire/link_messages.hpp"
#include "remote_wire/requests.hpp"

namespace tarn_server::terminal_daemon {

/// Names only the server sets in a terminal's environment.
inline constexpr const char* kReservedNames[] = {"TARN_PTY_DAEMON_DIR", "TARN_HOOK_SOCKET", "TARN_SESSION_ID",
                                                  "TARN_HOOK_TOKEN"};

struct TerminalSettings {
  std::filesystem::path daemon_folder;
  std::optional<std::filesystem::path> program;  // the server's own executable, started with --pty-daemon
  std::chrono::milliseconds start_wait{5000};     // for a new daemon to accept, and an old one to stop
  std::chrono::milliseconds poll_pause{50};
  std::chrono::milliseconds reply_wait{5000};
};

/// The request's environment without the reserved names and without names
/// that are empty or hold "=", then the hub's variables of the session (none
/// when the hub does not listen), then TARN_PTY_DAEMON_DIR.
std::vector<std::pair<std::string, std::string>> terminal_env(
    const std::vector<std::pair<std::string, std::string>>& requested,
    const std::vector<std::pair<std::string, std::string>>& hub_env, const std::filesystem::path& daemon_folder);

/// {"pid": n or null}, or the refusal or failure.
remote_wire::Outcome create_terminal(const remote_wire::request::TerminalCreate& request,
                                     const std::vector<std::pair<std::string, std::string>>& hub_env,
                                     const TerminalSettings& settings);
/// null; a daemon that is not there or holds no such session is no failure.
remote_wire::Outcome kill_terminal(const remote_wire::request::TerminalKill& request, const TerminalSettings& settings);
/// The daemon's session ids; [] without a daemon.
remote_wire::Outcome list_terminals(const TerminalSettings& settings);

}  // namespace tarn_server::terminal_daemon
