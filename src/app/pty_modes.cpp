/*
 * Turns two command-line keywords into process exit codes: one runs the terminal daemon until it
 * ends, the other creates a session and prints its id. Both answer nullopt when args[1] is not
 * their keyword, so a caller can try one after the other.
 */
#include "app/pty_modes.hpp"

#include <cstdio>

#include "base/package_details.hpp"
#include "core/process.hpp"
#include "pty_daemon/history.hpp"
#include "pty_daemon/server.hpp"
#include "terminal/daemon_host.hpp"

namespace tarn {

std::optional<int> pty_daemon_mode(const Args& args) {
  if (args.size() < 2 || args[1] != "--pty-daemon") return std::nullopt;
  if (args.size() < 3) {
    std::fputs("usage: --pty-daemon <folder>\n", stderr);
    return 2;
  }
  pty_daemon::server::DaemonOptions options;
  options.version = std::string(kPackageDetails.version_text);
  options.idle_time = std::chrono::seconds(2);
  // The edit is worked out when the callback runs, not when the options are built.
  options.environment_editor = [](pty_daemon::pty::Command& command) {
    tarn_core::process::apply_env_edit(command.env, tarn_core::process::child_env_edit());
  };
  options.open_history = pty_daemon::history::open_store;
  return pty_daemon::server::run_daemon(args[2], options) ? 0 : 1;
}

std::optional<int> pty_session_mode(const Args& args, const PtySessionContext& context) {
  if (args.size() < 2 || args[1] != "--pty-session") return std::nullopt;
  if (args.size() < 3) {
    std::fputs("usage: --pty-session <folder> [command]\n", stderr);
    return 2;
  }
  std::optional<std::string> command;
  // Joins everything from args[3] on with single spaces: "ls" and "-l" become "ls -l". Without
  // such arguments the command stays nullopt, not an empty string.
  for (size_t i = 3; i < args.size(); ++i) {
    command = command ? *command + " " + args[i] : args[i];
  }
  auto id = terminal::daemon_host::create_outside_session(context.daemon_folder, context.program, args[2], command);
  if (!id) {
    std::fprintf(stderr, "tarn: %s\n", id.error().c_str());
    return 1;
  }
  std::printf("%s\n", id->c_str());
  return 0;
}

}  // namespace tarn
