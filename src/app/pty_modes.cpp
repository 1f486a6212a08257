#include "app/pty_modes.hpp"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/package_details.hpp"
#include "pty_daemon/client.hpp"
#include "pty_daemon/server.hpp"
#include "terminal/daemon_host.hpp"

namespace tarn {

namespace fs = std::filesystem;
namespace client = pty_daemon::client;

namespace {

using terminal::daemon_host::kRetryPause;
using terminal::daemon_host::kStartWait;
constexpr auto kReplyWait = std::chrono::seconds(10);

std::expected<client::DaemonConnection, std::string> connect_or_start(const PtySessionContext& context) {
  if (auto connection = client::connect_and_start(context.daemon_folder)) return std::move(*connection);
  if (!context.program) return std::unexpected(std::string("no program to start the daemon with"));
  if (auto started = terminal::daemon_host::spawn_daemon_process(*context.program, context.daemon_folder); !started) {
    return std::unexpected("the daemon did not start: " + started.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRetryPause);
    if (auto connection = client::connect_and_start(context.daemon_folder)) return std::move(*connection);
  }
  return std::unexpected(std::string("the daemon did not start"));
}

std::string user_shell() {
  const char* shell = std::getenv("SHELL");
  return shell != nullptr && *shell != '\0' ? std::string(shell) : std::string("/bin/sh");
}

// Opens the session and types the command line; the session id or a message.
std::expected<std::string, std::string> open_session(const PtySessionContext& context, const fs::path& folder,
                                                     const std::optional<std::string>& command) {
  auto connection = connect_or_start(context);
  if (!connection) return std::unexpected(connection.error());
  const std::string id = boost::uuids::to_string(boost::uuids::random_generator()());
  pty_daemon::request::Create create;
  create.id = id;
  create.cwd = folder.string();
  create.program = user_shell();
  create.env = {{"TARN_SESSION_ID", id}, {"TARN_PTY_DAEMON_DIR", context.daemon_folder.string()}};
  create.cols = 80;
  create.rows = 24;
  if (auto sent = client::send_request(*connection, create); !sent) {
    return std::unexpected("the daemon did not answer: " + sent.error().message);
  }
  auto reply = client::read_reply(*connection, kReplyWait);
  if (std::holds_alternative<client::MessageChannel::TimedOut>(reply)) {
    return std::unexpected(std::string("the daemon did not answer: timed out"));
  }
  if (std::holds_alternative<client::MessageChannel::Disconnected>(reply)) {
    return std::unexpected(std::string("the daemon did not answer: the connection ended"));
  }
  const auto& message = std::get<pty_daemon::Message>(reply);
  if (!std::holds_alternative<pty_daemon::message::Created>(message)) {
    return std::unexpected("the daemon answered " + pty_daemon::debug_text(message));
  }
  if (command) {
    pty_daemon::request::Write write{id, *command + "\r"};
    if (auto sent = client::send_request(*connection, write); !sent) {
      return std::unexpected("the daemon did not answer: " + sent.error().message);
    }
    // The write is answered before the connection closes, so it is not lost.
    (void)client::read_reply(*connection, kReplyWait);
  }
  return id;
}

}  // namespace

std::optional<int> pty_daemon_mode(const Args& args) {
  if (args.size() < 2 || args[1] != "--pty-daemon") return std::nullopt;
  if (args.size() < 3) {
    std::fputs("usage: --pty-daemon <folder>\n", stderr);
    return 2;
  }
  pty_daemon::server::DaemonOptions options;
  options.version = std::string(kPackageDetails.version_text);
  options.idle_time = std::chrono::seconds(2);
  return pty_daemon::server::run_daemon(args[2], options) ? 0 : 1;
}

std::optional<int> pty_session_mode(const Args& args, const PtySessionContext& context) {
  if (args.size() < 2 || args[1] != "--pty-session") return std::nullopt;
  if (args.size() < 3) {
    std::fputs("usage: --pty-session <folder> [command]\n", stderr);
    return 2;
  }
  std::optional<std::string> command;
  for (size_t i = 3; i < args.size(); ++i) {
    command = command ? *command + " " + args[i] : args[i];
  }
  auto id = open_session(context, args[2], command);
  if (!id) {
    std::fprintf(stderr, "tarn: %s\n", id.error().c_str());
    return 1;
  }
  std::printf("%s\n", id->c_str());
  return 0;
}

}  // namespace tarn
