#include "core/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace tarn_core::process {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_edit_mutex;
EnvEdit g_edit;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, Error> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::error_code code(errno, std::system_category());
    return std::unexpected(Error{ErrorKind::Io, code, fmt::format("could not create a pipe: {}", code.message())});
  }
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Error io_error(int err, std::string_view what) {
  std::error_code code(err, std::system_category());
  return Error{ErrorKind::Io, code, fmt::format("{}: {}", what, code.message())};
}

// The child's environment: this process's (or none), then the command's
// edits, then the process-wide edit.
std::vector<std::string> build_env(const Command& command) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  auto put = [&](const std::string& name, const std::string& value) {
    if (vars.find(name) == vars.end()) {
      order.push_back(name);
    }
    vars[name] = value;
  };
  if (command.inherit_env) {
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text(*entry);
      const auto eq = text.find('=');
      if (eq == std::string_view::npos || eq == 0) {
        continue;
      }
      put(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
  }
  auto apply = [&](const EnvEdit& edit) {
    for (const auto& name : edit.unset) {
      vars.erase(name);
    }
    for (const auto& [name, value] : edit.set) {
      put(name, value);
    }
  };
  apply(command.env);
  apply(child_env_edit());
  std::vector<std::string> env;
  env.reserve(order.size());
  for (const auto& name : order) {
    auto found = vars.find(name);
    if (found != vars.end()) {
      env.push_back(name + "=" + found->second);
    }
  }
  return env;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Appends what `fd` has to `out` up to `cap`; answers false at end of file.
bool drain(int fd, std::string& out, std::size_t cap, bool& truncated) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = cap > out.size() ? cap - out.size() : 0;
      const std::size_t take = std::min<std::size_t>(room, static_cast<std::size_t>(n));
      out.append(buffer, take);
      if (take < static_cast<std::size_t>(n)) {
        truncated = true;
      }
      continue;
    }
    if (n == 0) {
      return false;
    }
    if (errno == EINTR) {
      continue;
    }
    // EAGAIN: nothing more for now; any other error ends the stream.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Keeps SIGPIPE from killing us when the child closes its stdin early: the
// signal is blocked for this thread during the run and a pending one that
// the run raised is consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGPIPE);
        const timespec zero{0, 0};
        sigtimedwait(&only, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace

bool Output::success() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::optional<int> Output::exit_code() const {
  if (WIFEXITED(wait_status)) {
    return WEXITSTATUS(wait_status);
  }
  return std::nullopt;
}

std::optional<int> Output::term_signal() const {
  if (WIFSIGNALED(wait_status)) {
    return WTERMSIG(wait_status);
  }
  return std::nullopt;
}

void set_child_env_edit(EnvEdit edit) {
  std::lock_guard lock(g_edit_mutex);
  g_edit = std::move(edit);
}

EnvEdit child_env_edit() {
  std::lock_guard lock(g_edit_mutex);
  return g_edit;
}

std::expected<Output, Error> run(const Command& command) {
  if (command.cwd) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*command.cwd, ec)) {
      return std::unexpected(Error{ErrorKind::Io, std::make_error_code(std::errc::no_such_file_or_directory),
                                   fmt::format("directory does not exist: {}", command.cwd->string())});
    }
  }

  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  if (!in) return std::unexpected(in.error());
  if (!out) return std::unexpected(out.error());
  if (!err) return std::unexpected(err.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  if (command.cwd) {
    posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env = build_env(command);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text;
  argv_text.reserve(command.args.size() + 1);
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  SigpipeGuard sigpipe_guard;
  pid_t pid = -1;
  const int spawn_error = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawn_error != 0) {
    std::error_code code(spawn_error, std::system_category());
    if (spawn_error == ENOENT) {
      return std::unexpected(Error{ErrorKind::NotFound, code, fmt::format("{} was not found", command.program)});
    }
    return std::unexpected(Error{ErrorKind::Io, code, code.message()});
  }
  in->read.reset();
  out->write.reset();
  err->write.reset();

  const auto started = Clock::now();
  const bool limited = command.time_limit.has_value();
  const Clock::time_point deadline = limited ? started + *command.time_limit : Clock::time_point::max();

  Output result;
  std::string_view pending_in = command.stdin_bytes ? std::string_view(*command.stdin_bytes) : std::string_view();
  Fd stdin_fd = std::move(in->write);
  if (pending_in.empty()) {
    stdin_fd.reset();
  } else {
    set_nonblocking(stdin_fd.get());
  }
  Fd stdout_fd = std::move(out->read);
  Fd stderr_fd = std::move(err->read);
  set_nonblocking(stdout_fd.get());
  set_nonblocking(stderr_fd.get());

  auto kill_group = [&] {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  auto remaining_ms = [&]() -> int {
    if (!limited) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 60'000));
  };

  while (stdout_fd.get() >= 0 || stderr_fd.get() >= 0) {
    pollfd fds[3];
    int count = 0;
    int out_slot = -1, err_slot = -1, in_slot = -1;
    if (stdout_fd.get() >= 0) { out_slot = count; fds[count++] = {stdout_fd.get(), POLLIN, 0}; }
    if (stderr_fd.get() >= 0) { err_slot = count; fds[count++] = {stderr_fd.get(), POLLIN, 0}; }
    if (stdin_fd.get() >= 0) { in_slot = count; fds[count++] = {stdin_fd.get(), POLLOUT, 0}; }
    if (limited && Clock::now() > deadline) {
      kill_group();
      return std::unexpected(Error{ErrorKind::TimedOut, {}, "the program did not finish in time"});
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(count), remaining_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      kill_group();
      return std::unexpected(io_error(e, "could not wait for the program"));
    }
    if (out_slot >= 0 && fds[out_slot].revents) {
      if (!drain(stdout_fd.get(), result.stdout_bytes, command.output_cap, result.stdout_truncated)) stdout_fd.reset();
    }
    if (err_slot >= 0 && fds[err_slot].revents) {
      if (!drain(stderr_fd.get(), result.stderr_bytes, command.output_cap, result.stderr_truncated)) stderr_fd.reset();
    }
    if (in_slot >= 0 && fds[in_slot].revents) {
      const ssize_t n = ::write(stdin_fd.get(), pending_in.data(), pending_in.size());
      if (n > 0) {
        pending_in.remove_prefix(static_cast<std::size_t>(n));
      }
      // A child that stops reading (EPIPE, POLLERR) simply does not get the rest.
      if (pending_in.empty() || (n < 0 && errno != EAGAIN && errno != EINTR) || (fds[in_slot].revents & (POLLERR | POLLHUP))) {
        stdin_fd.reset();
      }
    }
  }
  stdin_fd.reset();

  // Both streams ended; reap the child, still within the limit.
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, limited ? WNOHANG : 0);
    if (done == pid) {
      result.wait_status = status;
      return result;
    }
    if (done < 0 && errno != EINTR) {
      const int e = errno;
      kill_group();
      return std::unexpected(io_error(e, "could not wait for the program"));
    }
    if (limited && Clock::now() > deadline) {
      kill_group();
      return std::unexpected(Error{ErrorKind::TimedOut, {}, "the program did not finish in time"});
    }
    if (limited) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace tarn_core::process
