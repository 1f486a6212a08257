/*
 * Launches a host program and talks with it over a Unix socket that lives in a run folder made for
 * that one launch. HostLink::start builds the folder, frame memory, socket and process in that
 * order, accepts the host's connection, and then starts a reader thread, undoing earlier steps
 * when a later one fails. From then on the reader thread turns incoming bytes into messages for
 * the handler, while other threads write commands under writer_. Both sides share the Connection,
 * whose closed flag the reader sets when the stream is over. The destructor takes everything down
 * again: host first, then frames and folder, the reader last.
 */
#include "browser/host_link.hpp"

#include <errno.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/private_folder.hpp"
#include "core/thread_name.hpp"

namespace tarn::browser {

namespace fs = std::filesystem;
namespace bp = browser_protocol;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string system_text(int code) { return std::strerror(code); }

// The path as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
  // Decoding restarts one byte after a bad lead byte, so a cut-off sequence gives one U+FFFD per
  // byte: E2 82 at the end becomes two of them.
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte's high bits give the sequence length. Zero marks a byte that cannot start a
    // sequence, such as a stray continuation byte.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (valid && length > 1) {
      // Overlong forms, surrogates and values past U+10FFFF are invalid too.
      std::uint32_t code = c & (0xFF >> (length + 1));
      // For E2 82 AC the lead leaves 2, then 2 * 64 + 2 = 130, then 130 * 64 + 0x2C = 8364, which
      // is U+20AC.
      for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
      // Indexed by length: the smallest code point that needs that many bytes. C0 AF decodes to
      // 0x2F, below 0x80, and is therefore rejected as overlong.
      const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = code >= least[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    }
    if (valid) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Atomic, so threads making run folders at the same time draw different numbers.
std::atomic<std::uint32_t> run_folder_counter{0};

// Writes the whole line, retrying interrupted writes; never raises SIGPIPE.
std::expected<void, std::string> send_all(int fd, std::string_view line) {
  // A stream socket may take only part of the line, so the loop goes on with the rest. Callers
  // hold writer_ throughout, or two commands could be mixed within one line.
  while (!line.empty()) {
    const ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    if (sent == 0) return std::unexpected(std::string("failed to write whole buffer"));
    line.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Runs as the reader thread. It owns a share of the connection, so the descriptor stays open even
// when the link is gone before this returns. The handler is held weakly and locked per message;
// once it is gone, messages are still decoded but dropped.
void read_host_lines(const std::shared_ptr<HostLink::Connection>& connection,
                     const std::weak_ptr<HostMessageHandler>& handler, const std::shared_ptr<LinkSlot>& slot) {
  tarn_core::name_this_thread("browser-link");
  std::string pending;
  std::size_t searched = 0;  // bytes of `pending` known to hold no line end
  char buffer[8192];
  for (;;) {
    // Blocks until bytes arrive, the stream ends or the link's destructor shuts the socket down,
    // which is what lets the destructor join this thread.
    const ssize_t got = ::recv(connection->fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    if (got == 0) {
      // The stream's end also ends a last line that has no line feed.
      if (!pending.empty()) {
        if (auto message = bp::decode_from_host(pending)) {
          if (auto receiver = handler.lock()) receiver->handle_host_message(std::move(*message), slot);
        }
      }
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    bool broken = false;
    // Start of the first line not yet handed over. With "ab" pending and "c\nde" received, the
    // search begins at 2, "abc\n" is decoded, start becomes 4, and "de" stays for the next round.
    std::size_t start = 0;
    // Only what came since is searched: a long line costs its length, not
    // its length over and over for every piece of it.
    for (std::size_t end; (end = pending.find('\n', std::max(start, searched))) != std::string::npos;
         start = end + 1) {
      auto message = bp::decode_from_host(std::string_view(pending).substr(start, end + 1 - start));
      // A line that is not a message ends the link; it is never skipped.
      if (!message) {
        broken = true;
        break;
      }
      if (auto receiver = handler.lock()) receiver->handle_host_message(std::move(*message), slot);
    }
    if (broken) break;
    // Erased once per read, not once per line, so many short lines in one read do not each move
    // the remaining bytes.
    pending.erase(0, start);
    searched = pending.size();
  }
  // Set before the handler hears of the end, so a command it tries to write from that call is
  // already refused as Closed.
  connection->closed.store(true);
  if (auto receiver = handler.lock()) receiver->handle_host_message(std::nullopt, slot);
}

}  // namespace

// HostLink::start hands the slot to the reader without filling it, so a handler can receive
// messages while link() still returns nullptr.
void LinkSlot::fill(const std::shared_ptr<HostLink>& link) {
  std::lock_guard hold(lock_);
  link_ = link;
}

std::shared_ptr<HostLink> LinkSlot::link() const {
  std::lock_guard hold(lock_);
  return link_.lock();
}

// Errors are not reported: a base that cannot be opened ends the loop at once, and a folder that
// cannot be removed is left behind.
void remove_abandoned_run_folders(const fs::path& base) {
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    constexpr std::string_view kPrefix = "tarn-browser-";
    if (!name.starts_with(kPrefix)) continue;
    const std::string rest = name.substr(kPrefix.size());
    // In "tarn-browser-4242-0" the rest is "4242-0", so the process id is the text before the
    // dash. Names without a second dash are not run folders and are skipped.
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos) continue;
    const std::string pid_text = rest.substr(0, dash);
    // Nine digits at most keep the value within pid_t and stop std::stol from throwing on a huge
    // number.
    if (pid_text.size() > 9 || !std::all_of(pid_text.begin(), pid_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // Signal 0 sends nothing and only asks whether the process exists. Ids of zero or less must be
    // kept out because kill would then address a group of processes. EPERM means that the process
    // exists, so only ESRCH allows removal.
    const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
    // A process with that id, whoever's, may still use it.
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    // lstat does not follow links, so a symbolic link with a matching name is not taken for a
    // folder.
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // A separate error code, because the loop stops when ec is set and one failed removal must not
    // end the sweep.
    std::error_code removed;
    fs::remove_all(it->path(), removed);
  }
}

fs::path run_folders_home() {
  std::error_code ec;
  fs::path base = "/dev/shm";
  if (!fs::is_directory(base, ec)) {
    // An empty TMPDIR counts as unset.
    const char* tmpdir = std::getenv("TMPDIR");
    base = tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
  }
  return base / fmt::format("tarn-browser-{}", ::geteuid());
}

std::expected<fs::path, std::string> create_run_folder() {
  const fs::path home = run_folders_home();
  if (auto opened = tarn_core::open_private_folder(home); !opened) return std::unexpected(std::move(opened.error()));
  // A killed desktop's folder holds its host's cache, in RAM under /dev/shm,
  // until someone removes it: the first start of each process does.
  static std::once_flag swept;
  // Runs after the home folder was opened, so a failed opening leaves the sweep for a later call.
  // Other threads calling at the same time wait here until it is done.
  std::call_once(swept, [&] { remove_abandoned_run_folders(home); });
  // A name can be taken already: a folder left by an earlier desktop whose
  // process id this one got again after it was killed. The next number is
  // tried then, a bounded number of times.
  for (int tries = 0; tries < 64; ++tries) {
    // Every try uses up a number. If process 4242 finds "tarn-browser-4242-0" taken, it goes on
    // with "tarn-browser-4242-1".
    const std::uint32_t n = run_folder_counter.fetch_add(1);
    const fs::path folder = home / fmt::format("tarn-browser-{}-{}", ::getpid(), n);
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return std::unexpected(system_text(errno));
  }
  return std::unexpected(system_text(EEXIST));
}

void LinkSocket::close() {
  // Lets the destructor follow an explicit close() without unlinking the path a second time.
  if (fd_.get() < 0) return;
  fd_.reset();
  ::unlink(path_.c_str());
}

std::expected<LinkSocket, std::string> bind_link_socket(const fs::path& folder) {
  const fs::path path = folder / "link.sock";
  std::string text = lossy_utf8(path.string());
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(std::string("interior nul bytes are not allowed inside Unix domain socket names"));
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, which leaves room for the terminating zero that the zeroed
  // address supplies.
  if (text.size() >= sizeof address.sun_path) {
    return std::unexpected(std::string("local socket name length exceeds capacity of sun_path of sockaddr_un"));
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  // Non-blocking, because start() polls accept4 and must get back to checking the host process and
  // the time limit.
  tarn_core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::unexpected(system_text(errno));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(system_text(errno));
  }
  // Wrapped before listen() so that a failure there also removes the file bind() has just made.
  LinkSocket socket(std::move(fd), path, std::move(text));
  if (::listen(socket.fd(), 8) != 0) return std::unexpected(system_text(errno));
  return socket;
}

std::expected<std::shared_ptr<HostLink>, HostError> HostLink::start(const fs::path& program,
                                                                   std::weak_ptr<HostMessageHandler> handler,
                                                                   std::shared_ptr<LinkSlot> slot,
                                                                   HostLinkTimings timings) {
  auto folder = create_run_folder();
  if (!folder) return std::unexpected(HostError::link(folder.error()));
  auto remove_folder = [&] {
    std::error_code ec;
    fs::remove_all(*folder, ec);
  };
  auto frames = bp::FrameBuffer::create();
  if (!frames) {
    remove_folder();
    return std::unexpected(HostError::frames(frames.error()));
  }
  // For failures once the frame memory exists; before that, remove_folder alone is enough.
  auto undo = [&] {
    (*frames)->release();
    remove_folder();
  };
  auto socket = bind_link_socket(*folder);
  if (!socket) {
    undo();
    return std::unexpected(HostError::link(socket.error()));
  }

  tarn_core::process::Command command;
  command.program = program.string();
  command.args = {"--socket", socket->text(), "--frames", (*frames)->host_path(), "--cache",
                  (*folder / "cache").string()};
  tarn_core::process::SpawnOptions options;
  options.in = tarn_core::process::Stdio::Null;
  options.out = tarn_core::process::Stdio::Inherit;
  options.err = tarn_core::process::Stdio::Inherit;
  auto child = tarn_core::process::spawn(command, options);
  if (!child) {
    socket->close();
    undo();
    return std::unexpected(HostError{HostError::Kind::Start, child.error().message});
  }
  // For failures once the host runs. It is killed and waited for first, so it leaves no zombie and
  // no longer uses the folder and frames when they are removed.
  auto fail = [&](HostError error) {
    child->kill(SIGKILL);
    (void)child->wait();
    socket->close();
    undo();
    return std::unexpected(std::move(error));
  };

  // Only the process launched here may become the host: anybody else who
  // reaches the socket first is turned away.
  tarn_core::UniqueFd connected;
  const auto started = Clock::now();
  while (connected.get() < 0) {
    // The accepted socket is blocking, unlike the listening one, since accept4 gets no
    // SOCK_NONBLOCK. The reader and send_all rely on that.
    tarn_core::UniqueFd peer(::accept4(socket->fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() >= 0) {
      ucred credentials{};
      socklen_t size = sizeof credentials;
      if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return fail(HostError::link(system_text(errno)));
      }
      // The peer must be the spawned process itself; a child of it has another id. A peer that
      // does not match is closed at the end of this round.
      if (credentials.pid == child->pid()) connected = std::move(peer);
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      return fail(HostError::link(system_text(errno)));
    }
    // Checked on each idle round, so a host that dies early is reported as Exited at once and not
    // as a timeout later.
    auto ended = child->try_wait();
    if (!ended) return fail(HostError::link(ended.error().message));
    if (*ended) return fail(HostError{HostError::Kind::Exited, exit_status_text(**ended)});
    if (Clock::now() - started > timings.connect_limit) return fail(HostError{HostError::Kind::ConnectTimeout, {}});
    std::this_thread::sleep_for(20ms);
  }

  // The constructor is private, so std::make_shared cannot be used.
  std::shared_ptr<HostLink> link(new HostLink());
  link->run_folder_ = *folder;
  link->connection_ = std::make_shared<Connection>(std::move(connected));
  link->frames_ = std::move(*frames);
  link->host_pid_ = child->pid();
  link->shutdown_limit_ = timings.shutdown_limit;
  // From here the link owns the process, frames and folder, so fail() must no longer be used; a
  // later failure is cleaned up by the link's destructor.
  link->process_ = std::move(*child);
  try {
    link->reader_ = std::thread(read_host_lines, link->connection_, std::move(handler), std::move(slot));
  } catch (const std::system_error& error) {
    // Dropping the connection lets the host see the end of its stream; the
    // link's closing then ends it like any other.
    link->connection_->closed.store(true);
    ::shutdown(link->connection_->fd.get(), SHUT_RDWR);
    return std::unexpected(HostError::link(error.what()));
  }
  socket->close();
  return link;
}

HostLink::~HostLink() {
  if (!connection_->closed.load()) {
    // Waits for a command being written, so that the shutdown line does not land inside it. A
    // failed send is ignored because the wait below ends in a kill anyway.
    std::lock_guard hold(writer_);
    (void)send_all(connection_->fd.get(), bp::encode_host_command(bp::host_command::Shutdown{}));
  } else {
    // The stream is over; the host sees that too rather than wait for a command.
    ::shutdown(connection_->fd.get(), SHUT_RDWR);
  }
  {
    std::lock_guard hold(process_lock_);
    const auto started = Clock::now();
    bool ended = false;
    while (!ended && Clock::now() - started < shutdown_limit_) {
      auto checked = process_.try_wait();
      // A failed check counts as still running, so the host is killed once the limit has passed.
      ended = checked && checked->has_value();
      if (!ended) std::this_thread::sleep_for(20ms);
    }
    if (!ended) {
      process_.kill(SIGKILL);
      (void)process_.wait();
    }
  }
  frames_->release();
  std::error_code ec;
  fs::remove_all(run_folder_, ec);
  // Whatever the host left behind holding its end, the reader ends now.
  ::shutdown(connection_->fd.get(), SHUT_RDWR);
  if (reader_.joinable()) {
    // The handler may hold the last reference on the reader thread itself, for example one taken
    // from the slot. Joining there would be a thread waiting for itself, so it is detached and
    // finishes with its own share of the connection.
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
}

std::expected<void, HostError> HostLink::write_host_command(const bp::HostCommand& command) {
  // Only an early answer: the stream can still end before the write, which then fails as Link.
  if (connection_->closed.load()) return std::unexpected(HostError{HostError::Kind::Closed, {}});
  const std::string line = bp::encode_host_command(command);
  std::lock_guard hold(writer_);
  auto sent = send_all(connection_->fd.get(), line);
  if (!sent) return std::unexpected(HostError::link(sent.error()));
  return {};
}

bool HostLink::is_running() {
  if (connection_->closed.load()) return false;
  std::lock_guard hold(process_lock_);
  auto checked = process_.try_wait();
  // A check that fails is reported as not running.
  return checked && !checked->has_value();
}

std::expected<void, bp::FrameBufferError> HostLink::copy_frame(std::uint8_t slot, std::uint32_t width,
                                                               std::uint32_t height,
                                                               std::vector<std::uint8_t>& destination) {
  // Takes neither writer_ nor process_lock_, so copying a picture does not wait for a command
  // being sent.
  return frames_->copy_frame(slot, width, height, destination);
}

}  // namespace tarn::browser
