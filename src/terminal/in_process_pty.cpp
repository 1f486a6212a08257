/*
 * Runs a session's shell on a pseudo-terminal that this process holds itself. The spawn function
 * checks the spec, builds the environment, makes the stop pipe, starts the child and returns
 * handles that own the terminal and the pipe. A reader loops in read, which waits on output, the
 * stop pipe and the input's wake signal together and also sends out input still queued after
 * write. So queued input moves on only while someone reads, and release ends that loop from
 * another thread.
 */
#include "terminal/in_process_pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/descriptors.hpp"
#include "core/process.hpp"
#include "pty_daemon/process_group.hpp"
#include "pty_daemon/pty.hpp"
#include "pty_daemon/pty_input.hpp"

namespace tarn::terminal {
namespace {

namespace pty = pty_daemon::pty;

class InProcessPty final : public PtyHandles {
 public:
  /// Takes the child's terminal and the stop pipe; `wake_failure` tells
  /// whether the input's wake signal could be made.
  InProcessPty(pty::Child child, const int (&stop)[2])
      : master_(child.master), pid_(child.pid), stop_{stop[0], stop[1]}, input_(child.master) {
    // Must stay the first statement: errno still has to be the one left by making input_, which is
    // the last member built from the arguments.
    wake_failure_ = input_.wake_fd() < 0 ? errno : 0;
  }
  // Closes descriptors only and does not reap the child, so wait has to be called for that. No
  // read may still be running, since it polls these descriptors.
  ~InProcessPty() override {
    ::close(master_);
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    while (true) {
      // Input the program has not taken yet goes out from here as it makes room.
      const short out = input_.waiting() ? POLLOUT : 0;
      // POLLOUT is asked for only while input is queued; an idle terminal is nearly always
      // writable, so asking each time would make this loop spin. poll skips negative descriptors.
      pollfd fds[3] = {{master_, static_cast<short>(POLLIN | out), 0}, {stop_[0], POLLIN, 0},
                       {input_.wake_fd(), POLLIN, 0}};
      const int ready = ::poll(fds, 3, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::string(std::strerror(errno)));
      }
      // Checked before the output, so a release wins even while the program keeps printing. The
      // caller sees the same 0 as at the end of the terminal.
      if (stop_[0] >= 0 && (fds[1].revents & POLLIN) != 0) return 0;
      if ((fds[0].revents & POLLOUT) != 0 || (fds[2].revents & POLLIN) != 0) input_.pump();
      // Only the wake signal or room for input ended the wait: reading now could block where the
      // stop pipe is not watched.
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::read(master_, buffer.data(), buffer.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR || errno == EAGAIN) continue;
      // EIO: every holder of the terminal's other side is gone.
      if (errno == EIO) return 0;
      return std::unexpected(std::string(std::strerror(errno)));
    }
  }

  std::expected<void, std::string> write(std::string_view bytes) override { return input_.write(bytes); }

  std::expected<void, std::string> resize(std::uint16_t rows, std::uint16_t cols) override {
    return pty::resize(master_, rows, cols);
  }

  std::expected<void, std::string> kill() override {
    pty_daemon::process_group::Groups groups{pid_};
    // A shell with job control puts the program in front in a group of its own, which hanging up
    // the shell's group alone would miss.
    if (auto foreground = pty::foreground_group(master_); foreground && *foreground != pid_) {
      groups.push_back(*foreground);
    }
    if (auto hung = pty_daemon::process_group::hang_up_groups(std::move(groups)); !hung) {
      return std::unexpected(hung.error().message());
    }
    return {};
  }

  std::expected<std::int32_t, std::string> wait() override {
    const auto code = pty::wait_exit(pid_);
    if (!code) return std::unexpected(std::string("could not wait for the terminal's process"));
    // Codes above the signed range are capped instead of turning negative: 3 stays 3, 4294967295
    // becomes 2147483647.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(*code, 2147483647u));
  }

  void release() override {
    // The byte is never read back, so the pipe stays readable: a release that comes before read
    // starts still ends it, and later reads return 0 too.
    if (stop_[1] >= 0) (void)!::write(stop_[1], "x", 1);
  }

  std::optional<std::uint32_t> pid() const override { return static_cast<std::uint32_t>(pid_); }
  bool daemon_backed() const override { return false; }

  /// The error that kept the input's wake signal from being made, or 0.
  int wake_failure() const { return wake_failure_; }

 private:
  int master_;
  pid_t pid_;
  int stop_[2] = {-1, -1};
  pty_daemon::PtyInput input_;
  int wake_failure_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<PtyHandles>, TerminalError> spawn_in_process_pty(const LaunchSpec& spec) {
  if (spec.cols == 0 || spec.rows == 0) return std::unexpected(TerminalError::invalid_size());
  std::error_code ec;
  // With the error code overload a folder that cannot be examined gives false instead of throwing,
  // and is reported as missing.
  if (!std::filesystem::is_directory(spec.folder, ec)) {
    return std::unexpected(TerminalError::missing_directory(spec.folder));
  }
  pty::Command command;
  command.program = spec.shell.program;
  command.args = spec.shell.args;
  command.cwd = spec.folder;
  command.env = pty::current_environment();
  tarn_core::process::apply_env_edit(command.env, tarn_core::process::child_env_edit());
  command.set_env("TERM", "xterm-256color");
  command.set_env("COLORTERM", "truecolor");
  command.set_env("TERM_PROGRAM", "tarn-ide");
  for (const auto& [name, value] : spec.env) command.set_env(name, value);
  // Every descriptor the session reads with is made before it starts: one
  // missing later would leave a session that cannot be stopped or woken.
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    return std::unexpected(TerminalError::spawn_failed(tarn_core::descriptors::error_text(errno)));
  }
  auto child = pty::spawn(command, spec.rows, spec.cols);
  if (!child) {
    ::close(stop[0]);
    ::close(stop[1]);
    return std::unexpected(TerminalError::spawn_failed(child.error()));
  }
  // From here the handles own the terminal and both pipe ends, so the returns below must not close
  // them again.
  auto handles = std::make_unique<InProcessPty>(*child, stop);
  // The child already runs at this point, so it is killed with its group and reaped before the
  // error goes back; otherwise it would stay behind with no handles to end it.
  if (const int failure = handles->wake_failure(); failure != 0) {
    ::killpg(child->pid, SIGKILL);
    (void)pty::wait_exit(child->pid);
    return std::unexpected(TerminalError::spawn_failed(tarn_core::descriptors::error_text(failure)));
  }
  return handles;
}

}  // namespace tarn::terminal
