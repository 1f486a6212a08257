#include "pty_daemon/server.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/accept_errors.hpp"
#include "pty_daemon/connection.hpp"
#include "pty_daemon/process_group.hpp"
#include "pty_daemon/session_control.hpp"

namespace pty_daemon::server {

namespace fs = std::filesystem;

namespace {

// How soon accepting is tried again after the system was short of descriptors
// or memory.
constexpr std::chrono::milliseconds kRetryAccept{100};

DaemonError system_error(std::string_view what, const fs::path& path, int code) {
  return {fmt::format("{} {}: {}", what, path.string(), std::strerror(code))};
}

int open_lock(const fs::path& folder) {
  return ::open((folder / "daemon.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

// Creates or truncates `path` and writes `text` in one call.
// Written beside and renamed, so a client that finds the file reads all of it.
std::expected<void, DaemonError> write_plain(const fs::path& path, std::string_view text) {
  const fs::path tmp = fs::path(path).concat(".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(system_error("cannot write", path, errno));
  const ssize_t wrote = ::write(fd, text.data(), text.size());
  const int code = errno;
  ::close(fd);
  if (wrote != static_cast<ssize_t>(text.size())) {
    ::unlink(tmp.c_str());
    return std::unexpected(system_error("cannot write", path, code));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int failed = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(system_error("cannot write", path, failed));
  }
  return {};
}

// token.tmp is made fresh (never a leftover file or link), 0600, synced, renamed.
std::expected<void, DaemonError> write_token(const fs::path& folder, std::string_view token) {
  const fs::path tmp = folder / "token.tmp";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error("cannot write", tmp, errno));
  std::string_view rest = token;
  while (!rest.empty()) {
    const ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const int code = errno;
      ::close(fd);
      return std::unexpected(system_error("cannot write", tmp, code));
    }
    rest.remove_prefix(static_cast<size_t>(wrote));
  }
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(system_error("cannot sync", tmp, code));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), (folder / "token").c_str()) != 0) {
    return std::unexpected(system_error("cannot rename", tmp, errno));
  }
  return {};
}

std::expected<int, DaemonError> bind_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    return std::unexpected(DaemonError{fmt::format("socket path too long: {}", text)});
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(system_error("cannot create socket for", path, errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(system_error("cannot bind", path, code));
  }
  return fd;
}

void remove_files(const fs::path& folder) {
  for (const char* name : {"address", "token", "version", "link.sock"}) ::unlink((folder / name).c_str());
}

}  // namespace

fs::path daemon_dir(const fs::path& home) { return home / "daemon" / "pty-v1"; }

std::string make_token() {
  boost::uuids::random_generator generate;
  std::string token;
  for (int i = 0; i < 2; ++i) {
    const boost::uuids::uuid id = generate();
    for (uint8_t byte : id) token += fmt::format("{:02x}", byte);
  }
  return token;
}

bool daemon_running(const fs::path& folder) {
  const int fd = open_lock(folder);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

namespace {

// Starts a connection's thread; without one the connection is dropped.
void serve_connection(const std::shared_ptr<Server>& server, int fd) {
  auto socket = std::make_shared<Socket>(fd);
  try {
    std::thread(handle_connection, server, std::move(socket)).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace

std::expected<void, DaemonError> serve(std::shared_ptr<Server> server, int listener,
                                       std::chrono::nanoseconds idle_time) {
  using Clock = std::chrono::steady_clock;
  bool idle = false;
  Clock::time_point idle_since{};
  uint64_t sessions_seen = 0;
  while (true) {
    bool short_of_resources = false;
    while (true) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        serve_connection(server, fd);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // Ending the daemon for a shortage would end every session.
      if (!tarn_core::short_of_resources(errno)) {
        return std::unexpected(DaemonError{fmt::format("accept failed: {}", std::strerror(errno))});
      }
      short_of_resources = true;  // the client waits in the backlog meanwhile
      break;
    }
    if (server->shutdown.load()) return {};
    // The idle time runs from the end of the last session, also of one that
    // started and ended between two looks.
    if (const uint64_t started = server->sessions_started.load(); started != sessions_seen) {
      sessions_seen = started;
      idle = false;
    }
    if (count_running_sessions(*server) > 0) {
      idle = false;
    } else {
      const auto now = Clock::now();
      if (!idle) idle_since = now;
      idle = true;
      if (now - idle_since >= idle_time) return {};
    }
    // Sleeps until a client comes, a session ends or leaves, or the idle
    // time is up; while descriptors are short the listener stays readable,
    // so it is tried again a little later instead.
    int wait = -1;
    if (idle) {
      wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(idle_since + idle_time - Clock::now()).count());
      wait = std::max(wait, 0);
    }
    if (short_of_resources) {
      const int retry = static_cast<int>(kRetryAccept.count());
      wait = wait < 0 ? retry : std::min(wait, retry);
    }
    pollfd fds[2] = {{short_of_resources ? -1 : listener, POLLIN, 0}, {server->wakeup->fd(), POLLIN, 0}};
    ::poll(fds, 2, wait);
    server->wakeup->clear();
  }
}

std::expected<void, DaemonError> run_daemon(const fs::path& folder, const DaemonOptions& options) {
  // A client that went away must fail a write, not end the daemon.
  ::signal(SIGPIPE, SIG_IGN);
  // Every session's reader thread would otherwise get a malloc arena of its
  // own, each holding freed output pages: one arena keeps the daemon's size
  // close to the scrollback it holds.
  ::mallopt(M_ARENA_MAX, 1);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(DaemonError{fmt::format("cannot create {}: {}", folder.string(), ec.message())});
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(system_error("cannot protect", folder, errno));

  const int lock = open_lock(folder);
  if (lock < 0) return std::unexpected(system_error("cannot open", folder / "daemon.lock", errno));
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(lock);
    if (code == EWOULDBLOCK) return {};  // another daemon serves this folder
    return std::unexpected(system_error("cannot lock", folder / "daemon.lock", code));
  }

  const fs::path socket_path = folder / "link.sock";
  ::unlink(socket_path.c_str());
  const std::string token = make_token();
  std::expected<int, DaemonError> started = std::unexpected(DaemonError{});
  if (auto written = write_token(folder, token); !written) {
    started = std::unexpected(written.error());
  } else if (auto version = write_plain(folder / "version", options.version); !version) {
    started = std::unexpected(version.error());
  } else {
    started = bind_socket(socket_path);
  }
  if (!started) {
    ::close(lock);
    return std::unexpected(started.error());
  }
  const int listener = *started;
  auto finish = [&](std::expected<void, DaemonError> result) {
    remove_files(folder);
    ::close(listener);
    ::close(lock);
    return result;
  };
  if (::chmod(socket_path.c_str(), 0600) != 0) return finish(std::unexpected(system_error("cannot protect", socket_path, errno)));
  if (auto written = write_plain(folder / "address", socket_path.string()); !written) return finish(written);

  auto server = std::make_shared<Server>();
  server->token = token;
  server->environment_editor = options.environment_editor;
  server->spool_folder = folder / "spool";
  if (options.open_history) server->history = options.open_history(folder);
  auto served = finish(serve(server, listener, options.idle_time));
  // With the folder free for a new daemon, the hang-ups still under way get
  // their forced kill: a process that ignores SIGHUP must not outlive us.
  process_group::wait_for_reapers();
  return served;
}

}  // namespace pty_daemon::server
