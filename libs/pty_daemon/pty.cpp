#include "pty_daemon/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/child_start.hpp"
#include "core/descriptors.hpp"
#include "core/lasting_thread.hpp"
#include "core/process.hpp"

namespace pty_daemon::pty {

void Command::set_env(const std::string& name, const std::string& value) {
  for (auto& entry : env) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  env.emplace_back(name, value);
}

void Command::remove_env(const std::string& name) {
  std::erase_if(env, [&](const auto& entry) { return entry.first == name; });
}

std::vector<std::pair<std::string, std::string>> current_environment() {
  return tarn_core::process::current_environment();
}

namespace {

std::string error_text(int code) { return tarn_core::descriptors::error_text(code); }

// Only async-signal-safe calls here: the daemon has many threads.
[[noreturn]] void exec_child(const char* cwd, const char* program, char* const* argv, char* const* envp,
                             int report_fd) {
  // The daemon ignores SIGPIPE; its programs must not inherit that.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::sigaction(signal, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int code = 0;
  // No folder given: the child stays where this process is.
  if (cwd[0] != '\0' && ::chdir(cwd) != 0) {
    code = errno;
  } else {
    ::execvpe(program, argv, envp);
    code = errno;
  }
  ssize_t ignored = ::write(report_fd, &code, sizeof code);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

std::expected<Child, std::string> spawn(const Command& command, uint16_t rows, uint16_t cols) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> env_texts;
  env_texts.reserve(command.env.size());
  for (const auto& [name, value] : command.env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_texts;
  arg_texts.push_back(command.program);
  arg_texts.insert(arg_texts.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& text : arg_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  // Not the daemon's raised descriptor limit: the one the user's session gave.
  const std::optional<rlimit> limit = tarn_core::descriptors::children_limit();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));

  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  int master = -1;
  pid_t pid = -1;
  int fork_error = 0;
  // A program may ask for a signal at its parent's end, as a sandbox does: it
  // must get it when this process ends, not when the caller's thread does (a
  // request's or a connection's, which ends once it answered).
  tarn_core::run_on_lasting_thread([&] {
    pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) fork_error = errno;
    if (pid != 0) return;
    // Other sessions' terminals and the daemon's sockets stay out of the child.
    ::dup2(report[1], 3);
    tarn_core::child_start::close_from(4);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    if (limit) ::setrlimit(RLIMIT_NOFILE, &*limit);
    exec_child(command.cwd.c_str(), argv[0], argv.data(), envp.data(), 3);
  });
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(error_text(fork_error));
  }
  ::close(report[1]);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  int code = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof code)) {
    ::close(master);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error_text(code));
  }
  return Child{master, pid};
}

std::expected<void, std::string> resize(int master, uint16_t rows, uint16_t cols) {
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master, TIOCSWINSZ, &size) != 0) return std::unexpected(error_text(errno));
  return {};
}

std::optional<pid_t> foreground_group(int master) {
  const pid_t group = ::tcgetpgrp(master);
  if (group <= 0) return std::nullopt;
  return group;
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t wrote = ::write(fd, data.data(), data.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    if (wrote == 0) return std::unexpected(std::string("write made no progress"));
    data.remove_prefix(static_cast<size_t>(wrote));
  }
  return {};
}

std::optional<uint32_t> wait_exit(pid_t pid) {
  int status = 0;
  while (true) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<uint32_t>(128 + WTERMSIG(status));
  return std::nullopt;
}

}  // namespace pty_daemon::pty
