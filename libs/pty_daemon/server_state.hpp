#pragma once
// The one record every daemon thread shares.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "pty_daemon/session_history.hpp"
#include "pty_daemon/pty.hpp"
#include "pty_daemon/wakeup.hpp"

namespace pty_daemon {

struct Session;

/// Edits the command of every session before it starts (the desktop's child
/// environment edit).
using EnvironmentEditor = std::function<void(pty::Command&)>;

struct Server {
  std::mutex history_lock;
  std::unique_ptr<SessionHistory> history;  // none: the daemon keeps no history, or it could not be opened
  std::string token;
  EnvironmentEditor environment_editor;
  std::filesystem::path spool_folder;  // where sessions' spool files go

  // Lock order: sessions, then a session's lock, then its control lock or a
  // client's queue lock.
  std::mutex sessions_lock;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions;
  std::unordered_set<std::string> reserved_ids;  // creates between check and insert

  std::atomic<uint32_t> session_counter{0};
  std::atomic<uint64_t> sessions_started{0};  // so the idle rule sees a session too short to be counted
  std::atomic<bool> shutdown{false};
  // Rung when a session starts, ends or leaves the table and on shutdown; sessions
  // hold it too, as they may outlive the loop.
  std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
};

}  // namespace pty_daemon
