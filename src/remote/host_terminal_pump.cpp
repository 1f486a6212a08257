// The run of one host terminal: `ssh` on a pseudo-terminal of this process,
// a reader and a writer thread beside it, and the pump that numbers output
// for the view and keeps at most 8 frames unacknowledged.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/thread_name.hpp"
#include "pty_daemon/pty.hpp"
#include "remote/host_terminals.hpp"

namespace tarn::remote::host_terminals {
namespace {

using Kind = RemoteTerminalError::Kind;
using remote_wire::ReceiveStatus;

bool is_ssh(std::string_view program) { return program == "ssh" || program == "ssh.exe"; }

std::expected<void, std::string> prepare_ssh_pty(int master) {
  termios modes{};
  if (::tcgetattr(master, &modes) != 0) return std::unexpected(std::string(std::strerror(errno)));
  ::cfmakeraw(&modes);
  if (::tcsetattr(master, TCSANOW, &modes) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

void read_master(int master, remote_wire::ChannelSender<std::string> chunks) {
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    const ssize_t got = ::read(master, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // end of file, or every holder of the other side is gone
    if (!chunks.send(std::string(buffer.data(), static_cast<std::size_t>(got)))) return;
  }
}

void write_master(int master, remote_wire::ChannelReceiver<std::string> input,
                  std::shared_ptr<RemoteTerminalSession> session) {
  while (auto chunk = input.receive()) {
    if (session->closed) return;
    if (!pty_daemon::pty::write_all(master, *chunk)) return;
  }
}

// Whole seconds since `since`.
std::int64_t whole_seconds(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count();
}

enum class Outcome { Exited, Failed, Closed };

}  // namespace

void open_ssh_pty(std::shared_ptr<RemoteTerminalSession> session, TerminalCommand command, std::uint16_t cols,
                  std::uint16_t rows, std::weak_ptr<RemoteTerminalRegistry> table, std::string key, EventSink sink,
                  std::function<void(std::expected<void, RemoteTerminalError>)> started, PumpTimings timings) {
  const auto detach = [&]() -> bool {
    auto held = table.lock();
    return held && detach_remote_terminal(*held, key, session->id);
  };
  const auto finish = [&] {
    std::lock_guard lock(session->lifecycle_mutex);
    session->finished = true;
    session->lifecycle.notify_all();
  };
  const auto refuse = [&](RemoteTerminalError error) {
    detach();
    finish();
    started(std::unexpected(std::move(error)));
  };
  if (session->closed) return refuse(RemoteTerminalError::of(Kind::NotAttached));

  pty_daemon::pty::Command spawn{command.program, command.args, "", command.env};
  spawn.set_env("TERM", "xterm-256color");
  spawn.set_env("SSH_ASKPASS_REQUIRE", "never");
  auto child = pty_daemon::pty::spawn(spawn, rows, cols);
  if (!child) return refuse(RemoteTerminalError::io("start SSH for", child.error()));
  const int master = child->master;
  const pid_t pid = child->pid;
  const auto kill_child = [&] {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  if (is_ssh(command.program)) {
    if (auto raw = prepare_ssh_pty(master); !raw) {
      kill_child();
      ::close(master);
      return refuse(RemoteTerminalError::io("prepare the SSH PTY for", raw.error()));
    }
  }
  const int reader_fd = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
  if (reader_fd < 0) {
    kill_child();
    ::close(master);
    return refuse(RemoteTerminalError::io("read", std::strerror(errno)));
  }
  auto output = remote_wire::make_channel<std::string>(kQueuedChunks);
  auto input = remote_wire::make_channel<std::string>(kQueuedChunks);
  try {
    std::thread reader([reader_fd, out = std::move(output.first)]() mutable {
      read_master(reader_fd, std::move(out));
      ::close(reader_fd);
    });
    tarn_core::name_thread(reader.native_handle(), "remote-terminal-read");
    reader.detach();
  } catch (const std::system_error& e) {
    ::close(reader_fd);
    kill_child();
    ::close(master);
    return refuse(RemoteTerminalError::io("start reading", e.what()));
  }
  const int writer_fd = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
  try {
    if (writer_fd < 0) throw std::system_error(errno, std::generic_category());
    std::thread writer([writer_fd, in = std::move(input.second), session]() mutable {
      write_master(writer_fd, std::move(in), session);
      ::close(writer_fd);
    });
    tarn_core::name_thread(writer.native_handle(), "remote-terminal-write");
    writer.detach();
  } catch (const std::system_error& e) {
    if (writer_fd >= 0) ::close(writer_fd);
    kill_child();
    ::close(master);
    output.second.close();
    return refuse(RemoteTerminalError::io("start writing to", e.what()));
  }
  {
    std::lock_guard lock(session->input_mutex);
    session->input = RemoteTerminalSession::Input{std::move(input.first), master};
  }

  Outcome outcome = Outcome::Closed;
  std::optional<std::uint32_t> exit_code;
  bool exited = false;
  bool reader_done = false;
  Clock::time_point drain_since{};
  if (session->closed) {
    started(std::unexpected(RemoteTerminalError::of(Kind::NotAttached)));
  } else {
    started({});
    for (;;) {
      if (!exited) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done < 0 && errno != EINTR) {
          outcome = Outcome::Failed;
          break;
        }
        if (done == pid) {
          exited = true;
          session->ended = true;
          exit_code = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                                        : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
          drain_since = Clock::now();
        }
      }
      if (exited && reader_done) {
        outcome = Outcome::Exited;
        break;
      }
      bool full = false;
      Clock::time_point last_ack;
      {
        std::lock_guard lock(session->credit_mutex);
        full = session->sent_seq - session->acked_seq >= kUnackedFrames;
        last_ack = session->last_ack;
      }
      if (full) {
        if (whole_seconds(last_ack) > timings.unacked_limit.count()) {
          outcome = Outcome::Failed;
          break;
        }
        std::this_thread::sleep_for(timings.step);
      } else if (reader_done) {
        std::this_thread::sleep_for(timings.step);
      } else {
        auto got = output.second.receive_until(Clock::now() + timings.step);
        if (got.status == ReceiveStatus::Closed) {
          reader_done = true;
        } else if (got.status == ReceiveStatus::Timeout) {
          if (exited && whole_seconds(drain_since) > timings.drain.count()) {
            outcome = Outcome::Exited;
            break;
          }
        } else {
          if (session->closed) {
            outcome = Outcome::Closed;
            break;
          }
          std::uint32_t seq = 0;
          bool overflow = false;
          {
            std::lock_guard lock(session->credit_mutex);
            if (session->sent_seq == session->acked_seq) session->last_ack = Clock::now();
            if (session->sent_seq == UINT32_MAX) {
              overflow = true;
            } else {
              seq = ++session->sent_seq;
            }
          }
          if (overflow) {
            outcome = Outcome::Failed;
            break;
          }
          const std::string& bytes = *got.item;
          if (!sink(RemoteTerminalEvent{event::Data{seq, std::vector<std::uint8_t>(bytes.begin(), bytes.end())}})) {
            outcome = Outcome::Closed;
            break;
          }
          if (exited) drain_since = Clock::now();
        }
      }
      if (session->closed) {
        outcome = Outcome::Closed;
        break;
      }
    }
  }

  session->closed = true;
  {
    std::lock_guard lock(session->input_mutex);
    session->input.reset();
  }
  if (!exited) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) kill_child();
  }
  ::close(master);
  output.second.close();
  const bool still_keyed = detach();
  finish();
  if (outcome != Outcome::Closed && still_keyed) {
    (void)sink(RemoteTerminalEvent{event::Exit{outcome == Outcome::Exited ? exit_code : std::nullopt}});
  }
}

}  // namespace tarn::remote::host_terminals
