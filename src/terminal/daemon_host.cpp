#include "terminal/daemon_host.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "base/home_folder.hpp"
#include "core/descriptors.hpp"
#include "pty_daemon/client.hpp"
#include "pty_daemon/server.hpp"
#include "terminal/daemon_pty.hpp"

namespace tarn::terminal::daemon_host {
namespace {

namespace client = pty_daemon::client;
namespace fs = std::filesystem;

// The next message of a kind the caller wants, skipping others, 2 s for each.
template <typename Wanted>
std::optional<pty_daemon::Message> await_reply(client::DaemonConnection& connection) {
  while (true) {
    auto received = client::read_reply(connection, kRequestWait);
    auto* message = std::get_if<pty_daemon::Message>(&received);
    if (message == nullptr) return std::nullopt;
    if (std::holds_alternative<Wanted>(*message) || std::holds_alternative<pty_daemon::message::Error>(*message)) {
      return std::move(*message);
    }
  }
}

// Whether `shell` is one of the login shells /etc/shells lists, so an account
// marked `nologin` or `false` does not end every terminal at its start.
bool listed_login_shell(const std::string& shell) {
  static std::mutex shells_file;  // getusershell reads through one cursor
  std::lock_guard lock(shells_file);
  setusershell();
  bool listed = false;
  for (const char* entry = getusershell(); entry != nullptr && !listed; entry = getusershell()) listed = shell == entry;
  endusershell();
  return listed;
}

}  // namespace

std::unique_ptr<PtyHandles> create_through_daemon(DaemonHost& host, const std::string& id, const LaunchSpec& spec) {
  if (!host.enabled || !host.enabled()) return nullptr;
  auto attempt = create_daemon_pty(host.folder, id, spec, host.scrollback_rows);
  if (!attempt && host.program && spawn_daemon_process(*host.program, host.folder)) {
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (!attempt && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kRetryPause);
      attempt = create_daemon_pty(host.folder, id, spec, host.scrollback_rows);
    }
  }
  std::lock_guard lock(host.outcome_mutex);
  host.outcome = attempt ? 1 : 0;
  // A failure is dropped: the caller starts the session in-process.
  return attempt ? std::move(*attempt) : nullptr;
}

std::expected<void, std::string> request_expecting_ok(const fs::path& folder, const pty_daemon::Request& request) {
  auto connection = open_connection(folder, kRequestWait);
  if (!connection) return std::unexpected(connection.error());
  if (auto sent = client::send_request(*connection, request); !sent) return std::unexpected(sent.error().message);
  auto received = client::read_reply(*connection, kRequestWait);
  auto* message = std::get_if<pty_daemon::Message>(&received);
  if (message == nullptr) return std::unexpected(no_answer_text(received));
  if (std::holds_alternative<pty_daemon::message::Ok>(*message)) return {};
  if (auto* error = std::get_if<pty_daemon::message::Error>(message)) return std::unexpected(error->message);
  return std::unexpected(fmt::format("the daemon answered {}", pty_daemon::debug_text(*message)));
}

std::optional<std::vector<std::string>> list_daemon_sessions(const fs::path& folder) {
  auto connection = open_connection(folder, kRequestWait);
  if (!connection || !client::send_request(*connection, pty_daemon::request::List{})) return std::nullopt;
  auto reply = await_reply<pty_daemon::message::Sessions>(*connection);
  if (!reply) return std::nullopt;
  auto* sessions = std::get_if<pty_daemon::message::Sessions>(&*reply);
  if (sessions == nullptr) return std::nullopt;
  return std::move(sessions->ids);
}

std::optional<std::vector<pty_daemon::OutsideSession>> list_outside_sessions(const fs::path& folder) {
  auto connection = open_connection(folder, kRequestWait);
  if (!connection || !client::send_request(*connection, pty_daemon::request::Outside{})) return std::nullopt;
  auto reply = await_reply<pty_daemon::message::Outside>(*connection);
  if (!reply) return std::nullopt;
  auto* outside = std::get_if<pty_daemon::message::Outside>(&*reply);
  if (outside == nullptr) return std::nullopt;
  return std::move(outside->sessions);
}

std::vector<pty_daemon::PendingEvent> take_held_events(const fs::path& folder, const std::string& session) {
  auto connection = open_connection(folder, kRequestWait);
  if (!connection || !client::send_request(*connection, pty_daemon::request::Take{session})) return {};
  auto reply = await_reply<pty_daemon::message::Events>(*connection);
  if (!reply) return {};
  auto* events = std::get_if<pty_daemon::message::Events>(&*reply);
  return events ? std::move(events->events) : std::vector<pty_daemon::PendingEvent>{};
}

void kill_daemon_sessions(const fs::path& folder, const std::vector<std::string>& ids) {
  auto connection = open_connection(folder, kRequestWait);
  if (!connection) return;
  for (const auto& id : ids) (void)client::send_request(*connection, pty_daemon::request::Kill{id});
  // Give the daemon the lines before the connection closes.
  for (std::size_t i = 0; i < ids.size(); ++i) (void)client::read_reply(*connection, kRequestWait);
}

bool daemon_version_current(const fs::path& folder, std::string_view version) {
  std::ifstream file(folder / "version", std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str() == version;
}

void shutdown_daemon(const fs::path& folder) {
  auto connection = open_connection(folder, kRequestWait);
  if (!connection) return;
  (void)client::send_request(*connection, pty_daemon::request::Shutdown{});
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (pty_daemon::server::daemon_running(folder) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kRetryPause);
}

std::optional<std::uint32_t> daemon_memory_mib(const fs::path& folder) {
  auto usage = client::daemon_usage(folder, kRequestWait);
  if (!usage) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(usage->memory_kib / 1024, UINT32_MAX));
}

std::expected<std::string, std::string> create_outside_session(const fs::path& folder,
                                                               const std::optional<fs::path>& program,
                                                               const std::string& cwd,
                                                               const std::optional<std::string>& command) {
  if (!open_connection(folder, kRequestWait)) {
    if (!program) return std::unexpected(std::string("no program to start the daemon with"));
    if (auto started = spawn_daemon_process(*program, folder); !started) return std::unexpected(started.error());
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (!open_connection(folder, kRequestWait)) {
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::string("the daemon did not start"));
      std::this_thread::sleep_for(kRetryPause);
    }
  }
  const ShellCommand shell = shell_or_default(std::nullopt);
  const std::string id = boost::uuids::to_string(boost::uuids::random_generator()());
  auto connection = open_connection(folder, kRequestWait);
  if (!connection) return std::unexpected(connection.error());
  pty_daemon::request::Create create;
  create.id = id;
  create.cwd = cwd;
  create.program = shell.program;
  create.args = shell.args;
  create.env = {{"COLORTERM", "truecolor"},
                {"TERM_PROGRAM", "tarn-ide"},
                {"TARN_SESSION_ID", id},
                {"TARN_PTY_DAEMON_DIR", folder.string()}};
  create.cols = 80;
  create.rows = 24;
  // Not the desktop's: its next start shows the session instead of ending it as an orphan.
  create.outside_app = true;
  if (auto sent = client::send_request(*connection, create); !sent) return std::unexpected(sent.error().message);
  auto received = client::read_reply(*connection, kRequestWait);
  auto* message = std::get_if<pty_daemon::Message>(&received);
  if (message == nullptr) return std::unexpected(no_answer_text(received));
  if (auto* error = std::get_if<pty_daemon::message::Error>(message)) return std::unexpected(error->message);
  if (!std::holds_alternative<pty_daemon::message::Created>(*message)) {
    return std::unexpected(fmt::format("the daemon answered {}", pty_daemon::debug_text(*message)));
  }
  if (command) {
    pty_daemon::request::Write write{id, *command + "\r"};
    if (auto sent = client::send_request(*connection, write); !sent) return std::unexpected(sent.error().message);
    // Its answer tells that the daemon read the line before the connection closes.
    (void)client::read_reply(*connection, kRequestWait);
  }
  return id;
}

ShellCommand default_shell() {
  const char* shell = std::getenv("SHELL");
  std::error_code ec;
  if (shell != nullptr && *shell != '\0' && fs::is_regular_file(shell, ec)) return {shell, {"-l"}};
  if (auto account = account_shell(); account && fs::is_regular_file(*account, ec) && listed_login_shell(*account)) {
    return {*account, {"-l"}};
  }
  return {"/bin/sh", {"-l"}};
}

ShellCommand shell_or_default(const std::optional<std::string>& shell) {
  if (shell) return {*shell, {"-l"}};
  return default_shell();
}

}  // namespace tarn::terminal::daemon_host
