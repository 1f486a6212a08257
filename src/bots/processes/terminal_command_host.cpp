/*
 * Runs commands as sessions of a shared TerminalManager and asks it afresh for each answer about
 * them. A session it does not find reads as not running, with no exit code and no output. Stopping
 * closes the session and then watches the process group directly, so it can block the calling
 * thread.
 */
#include "bots/processes/terminal_command_host.hpp"

#include <signal.h>

#include <cerrno>
#include <thread>

#include "terminal/plain_text.hpp"

namespace tarn::bots {
namespace {

using Clock = std::chrono::steady_clock;

// Signal 0 delivers nothing and only tests for existence; the negative id addresses the whole
// group. EPERM means that processes are there but may not be signalled, so it counts as alive.
bool group_alive(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

// Waits up to `limit` for the process group to be gone.
bool group_gone_within(pid_t group, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (group_alive(group)) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

TerminalCommandHost::TerminalCommandHost(std::shared_ptr<terminal::TerminalManager> terminals,
                                         std::chrono::milliseconds stop_grace)
    : terminals_(std::move(terminals)), stop_grace_(stop_grace) {}

std::expected<std::string, std::string> TerminalCommandHost::start(const std::filesystem::path& folder,
                                                                   const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("Informe o comando."));
  // The first word is the program and the rest are its arguments, which is why an empty list is
  // turned away first: front() would have nothing to refer to.
  terminal::ShellCommand program{argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end())};
  auto started = terminals_->create_program_terminal(folder.string(), std::move(program), 120, 32);
  if (!started) return std::unexpected(started.error().message());
  return started->id;
}

bool TerminalCommandHost::is_running(const std::string& session) {
  auto info = terminals_->session_info(session);
  return info && info->running;
}

std::optional<std::int32_t> TerminalCommandHost::exit_code(const std::string& session) {
  auto info = terminals_->session_info(session);
  return info && !info->running ? info->exit_code : std::nullopt;
}

std::string TerminalCommandHost::output(const std::string& session) {
  auto snapshot = terminals_->snapshot(session);
  return snapshot ? terminal::plain_text(snapshot->data) : std::string();
}

std::expected<void, std::string> TerminalCommandHost::stop(const std::string& session) {
  std::optional<std::uint32_t> pid;
  // Read before the close, as the session may not be there to ask afterwards. Without a pid there
  // is no group to wait for, and the stop counts as done.
  if (auto live = terminals_->live_session(session)) pid = (*live)->pid();
  (void)terminals_->close_session(session);
  if (!pid || *pid == 0) return {};
  // The terminal's program leads its own group; a program that outlasts the
  // hang-up is killed with everything it started.
  const pid_t group = static_cast<pid_t>(*pid);
  if (group_gone_within(group, stop_grace_)) return {};
  ::kill(-group, SIGKILL);
  // Killed processes may take a moment to vanish, hence a second full wait: with the default grace
  // of three seconds, a failing stop takes about six.
  if (group_gone_within(group, stop_grace_)) return {};
  return std::unexpected(std::string("the command's processes did not end"));
}

}  // namespace tarn::bots
