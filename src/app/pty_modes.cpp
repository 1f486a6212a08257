#include "app/pty_modes.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/package_details.hpp"
#include "pty_daemon/client.hpp"
#include "pty_daemon/server.hpp"

extern char** environ;

namespace tarn {

namespace fs = std::filesystem;
namespace client = pty_daemon::client;

namespace {

constexpr auto kStartRetry = std::chrono::milliseconds(50);
constexpr auto kStartWait = std::chrono::seconds(3);
constexpr auto kReplyWait = std::chrono::seconds(10);

// Starts `program --pty-daemon folder` in its own session with its standard
// streams on /dev/null, so it outlives this process and its terminal.
bool start_daemon(const fs::path& program, const fs::path& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Nothing of the caller (pipes, terminals) may be held open by the daemon.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const std::string program_text = program.string();
  const std::string folder_text = folder.string();
  char* argv[] = {const_cast<char*>(program_text.c_str()), const_cast<char*>("--pty-daemon"),
                  const_cast<char*>(folder_text.c_str()), nullptr};
  pid_t pid = 0;
  const int started = posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return started == 0;
}

std::expected<client::DaemonConnection, std::string> connect_or_start(const PtySessionContext& context) {
  if (auto connection = client::connect_and_start(context.daemon_folder)) return std::move(*connection);
  if (!context.program) return std::unexpected(std::string("no program to start the daemon with"));
  if (!start_daemon(*context.program, context.daemon_folder)) {
    return std::unexpected(std::string("the daemon did not start"));
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kStartRetry);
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
