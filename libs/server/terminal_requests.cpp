#include "server/terminal_requests.hpp"

#include <sys/un.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "core/json_record.hpp"
#include "core/text_rules.hpp"
#include "pty_daemon/daemon_spawn.hpp"
#include "remote_wire/answers.hpp"
#include "server/request_handler.hpp"
#include "server/terminal_daemon.hpp"

namespace tarn_server::terminal_daemon {

namespace fs = std::filesystem;
namespace wire = remote_wire;
namespace req = pty_daemon::request;
namespace msg = pty_daemon::message;
using Clock = std::chrono::steady_clock;

namespace {

wire::Outcome internal(std::string message) { return wire::RpcFailure{wire::RpcFailureKind::Internal, std::move(message)}; }

wire::Outcome unexpected_reply(const pty_daemon::Message& reply) {
  return internal(fmt::format("the terminal daemon answered {}", pty_daemon::debug_text(reply)));
}

std::optional<std::string> socket_path_problem(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "it holds a NUL byte";
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return fmt::format("it is longer than the {} bytes a Unix socket address holds", sizeof(sockaddr_un::sun_path) - 1);
  }
  return std::nullopt;
}

// Tries to connect at once and then after each pause, until `limit` has passed.
std::optional<DaemonConnection> connect_within(const TerminalSettings& settings) {
  const auto deadline = Clock::now() + settings.start_wait;
  while (true) {
    if (auto connection = open_daemon(settings.daemon_folder)) return std::move(*connection);
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(settings.poll_pause);
  }
}

// An old build's daemon that holds no session is told to stop; true when a
// new daemon should be started in its place.
bool retire_old_daemon(const TerminalSettings& settings) {
  auto old = open_daemon(settings.daemon_folder);
  if (!old) return true;
  auto listed = request_reply(*old, req::List{}, settings.reply_wait);
  const auto* sessions = listed ? std::get_if<msg::Sessions>(&*listed) : nullptr;
  if (sessions == nullptr || !sessions->ids.empty()) return false;
  (void)write_daemon_request(*old, req::Shutdown{});
  const auto deadline = Clock::now() + settings.start_wait;
  while (daemon_running(settings.daemon_folder) && Clock::now() < deadline) std::this_thread::sleep_for(settings.poll_pause);
  return true;
}

// A connection to a daemon of this build, starting one when none runs.
std::expected<DaemonConnection, std::string> current_daemon(const TerminalSettings& settings) {
  const fs::path& folder = settings.daemon_folder;
  bool start = !daemon_running(folder);
  if (!start && !version_file_current(folder)) start = retire_old_daemon(settings);
  if (start) {
    if (!settings.program) return std::unexpected(std::string("the server's own executable could not be found"));
    if (auto spawned = pty_daemon::client::spawn_daemon_process(*settings.program, folder); !spawned) {
      return std::unexpected(spawned.error());
    }
    if (auto connection = connect_within(settings)) return std::move(*connection);
    return std::unexpected(std::string("the terminal daemon did not start"));
  }
  return open_daemon(folder);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> terminal_env(
    const std::vector<std::pair<std::string, std::string>>& requested,
    const std::vector<std::pair<std::string, std::string>>& hub_env, const fs::path& daemon_folder) {
  std::vector<std::pair<std::string, std::string>> env;
  for (const auto& entry : requested) {
    const bool reserved = std::ranges::any_of(kReservedNames, [&](const char* name) { return entry.first == name; });
    // The program reads a name up to its first "=": "TARN_SESSION_ID=x" with
    // any value would be a reserved name after all, and an empty one is none.
    const bool malformed = entry.first.empty() || entry.first.find('=') != std::string::npos;
    if (!reserved && !malformed) env.push_back(entry);
  }
  env.insert(env.end(), hub_env.begin(), hub_env.end());
  env.emplace_back("TARN_PTY_DAEMON_DIR", tarn_core::text::lossy_utf8(daemon_folder.native()));
  return env;
}

wire::Outcome create_terminal(const wire::request::TerminalCreate& request,
                              const std::vector<std::pair<std::string, std::string>>& hub_env,
                              const TerminalSettings& settings) {
  if (request.cols == 0 || request.rows == 0) {
    return wire::RpcFailure{wire::RpcFailureKind::ChangeRefused, "Terminal size must be above zero."};
  }
  auto env = terminal_env(request.env, hub_env, settings.daemon_folder);
  const std::string socket = (settings.daemon_folder / "link.sock").string();
  if (auto problem = socket_path_problem(socket)) {
    return internal(fmt::format("invalid terminal daemon socket path {}: {}", socket, *problem));
  }
  auto daemon = current_daemon(settings);
  if (!daemon) return internal(daemon.error());
  const std::string program = request.program.empty() ? default_shell() : request.program;
  auto reply = request_reply(*daemon,
                             req::Create{request.session, request.cwd, program, request.args, std::move(env),
                                         request.cols, request.rows, false, request.spool_bytes},
                             settings.reply_wait);
  if (!reply) {
    if (reply.error().find("already exists") != std::string::npos) {
      return wire::OkValue{tarn_core::json::to_value(wire::TerminalCreated{std::nullopt})};
    }
    return internal(reply.error());
  }
  if (auto* created = std::get_if<msg::Created>(&*reply)) {
    return wire::OkValue{tarn_core::json::to_value(wire::TerminalCreated{created->pid})};
  }
  return unexpected_reply(*reply);
}

wire::Outcome kill_terminal(const wire::request::TerminalKill& request, const TerminalSettings& settings) {
  auto daemon = open_daemon(settings.daemon_folder);
  if (!daemon) return wire::OkValue{};
  auto reply = request_reply(*daemon, req::Kill{request.session}, settings.reply_wait);
  if (!reply) {
    if (reply.error().find("no session") != std::string::npos) return wire::OkValue{};
    return internal(reply.error());
  }
  if (std::holds_alternative<msg::Ok>(*reply)) return wire::OkValue{};
  return unexpected_reply(*reply);
}

wire::Outcome list_terminals(const TerminalSettings& settings) {
  auto daemon = open_daemon(settings.daemon_folder);
  if (!daemon) return wire::OkValue{tarn_core::json::Value(tarn_core::json::Array{})};
  auto reply = request_reply(*daemon, req::List{}, settings.reply_wait);
  if (!reply) return internal(reply.error());
  if (auto* sessions = std::get_if<msg::Sessions>(&*reply)) {
    tarn_core::json::Array ids;
    for (auto& id : sessions->ids) ids.emplace_back(std::move(id));
    return wire::OkValue{tarn_core::json::Value(std::move(ids))};
  }
  return unexpected_reply(*reply);
}

}  // namespace tarn_server::terminal_daemon
