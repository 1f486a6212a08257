#include "pty_daemon/client.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "core/descriptors.hpp"
#include "core/text_rules.hpp"
#include "pty_daemon/line_reader.hpp"
#include "pty_daemon/utf8_stream_decoder.hpp"

namespace pty_daemon::client {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

StreamSocket::~StreamSocket() { ::close(fd_); }

DaemonConnection& DaemonConnection::operator=(DaemonConnection&& other) noexcept {
  if (this != &other) {
    end();
    messages = std::move(other.messages);
    stream = std::move(other.stream);
  }
  return *this;
}

void DaemonConnection::end() noexcept {
  if (stream) ::shutdown(stream->fd(), SHUT_RDWR);
}

// ---- channel -----------------------------------------------------------------

bool MessageChannel::send(Message message) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return receiver_closed_ || messages_.size() < capacity_; });
  if (receiver_closed_) return false;
  messages_.push_back(std::move(message));
  ready_.notify_one();
  return true;
}

void MessageChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_closed_ = true;
  ready_.notify_all();
}

void MessageChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  messages_.clear();
  room_.notify_all();
}

MessageChannel::Received MessageChannel::receive(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, timeout, [&] { return !messages_.empty() || sender_closed_; })) return TimedOut{};
  if (messages_.empty()) return Disconnected{};
  Message message = std::move(messages_.front());
  messages_.pop_front();
  room_.notify_one();
  return message;
}

// ---- helpers -----------------------------------------------------------------

namespace {

IoError from_errno(int code, std::string_view context = {}) {
  IoKind kind = IoKind::Other;
  switch (code) {
    case ENOENT: kind = IoKind::NotFound; break;
    case ECONNREFUSED: kind = IoKind::ConnectionRefused; break;
    case EACCES:
    case EPERM: kind = IoKind::PermissionDenied; break;
    case ETIMEDOUT: kind = IoKind::TimedOut; break;
    default: break;
  }
  std::string message = tarn_core::descriptors::error_text(code);
  if (!context.empty()) message = fmt::format("{}: {}", context, message);
  return {kind, std::move(message)};
}

IoError timed_out() { return {IoKind::TimedOut, "timed out"}; }

std::expected<std::string, IoError> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(from_errno(errno, path.string()));
  std::string text;
  char block[4096];
  while (true) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      ::close(fd);
      return std::unexpected(from_errno(code, path.string()));
    }
    if (got == 0) break;
    text.append(block, static_cast<size_t>(got));
  }
  ::close(fd);
  if (!utf8::is_valid(text)) return std::unexpected(IoError{IoKind::InvalidData, "stream did not contain valid UTF-8"});
  return text;
}

struct Folder {
  std::string address;
  std::string token;
};

std::expected<Folder, IoError> read_folder(const fs::path& folder) {
  auto address = read_file(folder / "address");
  if (!address) return std::unexpected(address.error());
  auto token = read_file(folder / "token");
  if (!token) return std::unexpected(token.error());
  return Folder{std::string(tarn_core::text::trim_unicode(*address)), std::string(tarn_core::text::trim_unicode(*token))};
}

// Milliseconds left until the deadline for poll; -1 without one.
std::optional<int> poll_wait(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - Clock::now();
  if (left <= std::chrono::nanoseconds::zero()) return std::nullopt;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

std::expected<void, IoError> wait_ready(int fd, short events, std::optional<Clock::time_point> deadline) {
  while (true) {
    const auto wait = poll_wait(deadline);
    if (!wait) return std::unexpected(timed_out());
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, *wait);
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return std::unexpected(from_errno(errno));
  }
}

std::expected<Stream, IoError> connect_socket(const std::string& address, std::optional<Clock::time_point> deadline) {
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  if (address.size() >= sizeof target.sun_path) {
    return std::unexpected(IoError{IoKind::InvalidData, "the daemon's socket path is too long"});
  }
  std::memcpy(target.sun_path, address.c_str(), address.size() + 1);
  const int flags = SOCK_STREAM | SOCK_CLOEXEC | (deadline ? SOCK_NONBLOCK : 0);
  const int fd = ::socket(AF_UNIX, flags, 0);
  if (fd < 0) return std::unexpected(from_errno(errno));
  Stream stream = std::make_shared<StreamSocket>(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    if (!deadline || (errno != EINPROGRESS && errno != EAGAIN)) return std::unexpected(from_errno(errno));
    if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready) return std::unexpected(ready.error());
    int failure = 0;
    socklen_t size = sizeof failure;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size);
    if (failure != 0) return std::unexpected(from_errno(failure));
  }
  return stream;
}

std::expected<void, IoError> write_all(int fd, std::string_view data, std::optional<Clock::time_point> deadline) {
  while (!data.empty()) {
    const ssize_t wrote = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && deadline) {
        if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready) return std::unexpected(ready.error());
        continue;
      }
      return std::unexpected(from_errno(errno));
    }
    if (wrote == 0) return std::unexpected(IoError{IoKind::Other, "failed to write whole buffer"});
    data.remove_prefix(static_cast<size_t>(wrote));
  }
  if (deadline && Clock::now() > *deadline) return std::unexpected(timed_out());
  return {};
}

// Reads up to and including the first line feed; `limit` bounds the bytes read.
// Byte by byte without a buffer, so nothing after the line feed is consumed.
std::expected<std::string, IoError> read_line_unbuffered(int fd, std::optional<Clock::time_point> deadline) {
  std::string line;
  while (true) {
    char byte;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got == 1) {
      if (byte == '\n') return line;
      line.push_back(byte);
      continue;
    }
    if (got == 0) return std::unexpected(IoError{IoKind::UnexpectedEof, "failed to fill whole buffer"});
    if (errno == EAGAIN && deadline) {
      if (auto ready = wait_ready(fd, POLLIN, deadline); !ready) return std::unexpected(ready.error());
      continue;
    }
    return std::unexpected(from_errno(errno));
  }
}

std::expected<Message, IoError> parse_reply(const std::string& line) {
  if (!utf8::is_valid(line)) return std::unexpected(IoError{IoKind::InvalidData, "stream did not contain valid UTF-8"});
  auto message = parse_daemon_message(line);
  if (!message) {
    const bool truncated = message.error().starts_with("EOF while parsing");
    return std::unexpected(IoError{truncated ? IoKind::UnexpectedEof : IoKind::InvalidData, message.error()});
  }
  return std::move(*message);
}

std::expected<Stream, IoError> greet(const fs::path& folder, std::optional<Clock::time_point> deadline) {
  auto files = read_folder(folder);
  if (!files) return std::unexpected(files.error());
  auto stream = connect_socket(files->address, deadline);
  if (!stream) return std::unexpected(stream.error());
  const int fd = (*stream)->fd();
  if (auto sent = write_all(fd, encode_request_line(request::Hello{files->token}), deadline); !sent) {
    return std::unexpected(sent.error());
  }
  auto line = read_line_unbuffered(fd, deadline);
  if (!line) return std::unexpected(line.error());
  auto reply = parse_reply(*line);
  if (!reply) return std::unexpected(reply.error());
  if (!std::holds_alternative<message::Ok>(*reply)) {
    return std::unexpected(
        IoError{IoKind::PermissionDenied, "the daemon refused this connection: " + debug_text(*reply)});
  }
  if (deadline) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return stream;
}

void reader_loop(Stream stream, std::shared_ptr<MessageChannel> channel) {
  LineReader reader(stream->fd());
  while (true) {
    auto line = reader.next();
    if (!line || !*line || !utf8::is_valid(**line)) break;
    auto message = parse_daemon_message(**line);
    if (!message) continue;
    const auto* error = std::get_if<message::Error>(&*message);
    const bool cut = error != nullptr && error->message == kFellBehind;
    if (!channel->send(std::move(*message)) || cut) break;
  }
  channel->close_sender();
}

}  // namespace

MessageReader::~MessageReader() { ::shutdown(stream_->fd(), SHUT_RDWR); }

MessageChannel::Received MessageReader::receive(std::chrono::nanoseconds timeout) {
  const auto deadline = Clock::now() + std::chrono::ceil<Clock::duration>(timeout);
  while (!ended_) {
    auto line = lines_.next(std::nullopt, deadline);
    if (!line && line.error() == LineReader::Fault::TimedOut) return MessageChannel::TimedOut{};
    if (!line || !*line || !utf8::is_valid(**line)) break;
    auto message = parse_daemon_message(**line);
    if (!message) continue;
    const auto* error = std::get_if<message::Error>(&*message);
    ended_ = error != nullptr && error->message == kFellBehind;
    return std::move(*message);
  }
  ended_ = true;
  return MessageChannel::Disconnected{};
}

// ---- connections ---------------------------------------------------------------

std::expected<Stream, IoError> connect(const fs::path& folder) { return greet(folder, std::nullopt); }

std::expected<Stream, IoError> connect_within(const fs::path& folder, std::chrono::nanoseconds limit) {
  return greet(folder, Clock::now() + limit);
}

std::optional<Stream> probe(const fs::path& folder) {
  auto stream = connect_within(folder, std::chrono::seconds(2));
  if (!stream) return std::nullopt;
  return std::move(*stream);
}

MessageReceiver spawn_reader(Stream stream, std::size_t capacity) {
  auto channel = std::make_shared<MessageChannel>(capacity);
  try {
    std::thread(reader_loop, std::move(stream), channel).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return MessageReceiver(channel);
}

std::expected<DaemonConnection, IoError> connect_and_start(const fs::path& folder) {
  auto stream = connect(folder);
  if (!stream) return std::unexpected(stream.error());
  MessageReceiver messages = spawn_reader(*stream);
  return DaemonConnection{std::move(messages), std::move(*stream)};
}

std::expected<void, IoError> write_request(const Stream& stream, const Request& request) {
  return write_all(stream->fd(), encode_request_line(request), std::nullopt);
}

std::expected<void, IoError> send_request(DaemonConnection& connection, const Request& request) {
  return write_request(connection.stream, request);
}

MessageChannel::Received read_reply(DaemonConnection& connection, std::chrono::nanoseconds timeout) {
  return connection.messages.receive(timeout);
}

bool deliver_hook_event(const fs::path& folder, const std::string& session, const std::string& harness,
                        const std::string& payload) {
  auto stream = connect_within(folder, std::chrono::seconds(1));
  if (!stream) return false;
  DaemonConnection connection{spawn_reader(*stream), *stream};
  if (!send_request(connection, request::Event{session, harness, payload})) return false;
  const auto reply = read_reply(connection, std::chrono::seconds(1));
  const auto* message = std::get_if<Message>(&reply);
  return message != nullptr && std::holds_alternative<message::Ok>(*message);
}

// ---- usage probe ----------------------------------------------------------------

std::optional<uint64_t> start_ticks_of(std::string_view stat_line) {
  const size_t close = stat_line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream fields{std::string(stat_line.substr(close + 1))};
  std::string piece;
  for (int i = 0; i < 20; ++i) {
    if (!(fields >> piece)) return std::nullopt;
  }
  std::string_view digits = piece;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(c - '0')) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

namespace {

constexpr size_t kProbeLineLimit = 1'048'576;  // line feed included

std::optional<DaemonProcess> identify(int fd) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.pid <= 0) return std::nullopt;
  std::ifstream file(fmt::format("/proc/{}/stat", cred.pid));
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  auto ticks = start_ticks_of(line);
  if (!ticks) return std::nullopt;
  return DaemonProcess{static_cast<uint32_t>(cred.pid), *ticks};
}

// Reads one message line under the deadline through `buffer` (kept between calls).
std::expected<Message, IoError> read_bounded(int fd, std::string& buffer, Clock::time_point deadline) {
  while (true) {
    const size_t lf = buffer.find('\n');
    if (lf != std::string::npos) {
      if (lf + 1 > kProbeLineLimit) return std::unexpected(IoError{IoKind::InvalidData, ""});
      std::string line = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return parse_reply(line);
    }
    if (buffer.size() > kProbeLineLimit) return std::unexpected(IoError{IoKind::InvalidData, ""});
    char block[8192];
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got > 0) {
      buffer.append(block, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) return std::unexpected(IoError{IoKind::UnexpectedEof, "failed to fill whole buffer"});
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(from_errno(errno));
    if (auto ready = wait_ready(fd, POLLIN, deadline); !ready) return std::unexpected(ready.error());
  }
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

std::expected<DaemonUsage, IoError> daemon_usage(const fs::path& folder, std::chrono::nanoseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  auto files = read_folder(folder);
  if (!files) return std::unexpected(files.error());
  auto stream = connect_socket(files->address, deadline);
  if (!stream) return std::unexpected(stream.error());
  const int fd = (*stream)->fd();
  DaemonUsage usage;
  usage.process = identify(fd);
  std::string buffer;
  if (auto sent = write_all(fd, encode_request_line(request::Hello{files->token}), deadline); !sent) {
    return std::unexpected(sent.error());
  }
  auto greeting = read_bounded(fd, buffer, deadline);
  if (!greeting) return std::unexpected(greeting.error());
  if (!std::holds_alternative<message::Ok>(*greeting)) return std::unexpected(IoError{IoKind::PermissionDenied, ""});
  if (auto sent = write_all(fd, encode_request_line(request::Usage{}), deadline); !sent) {
    return std::unexpected(sent.error());
  }
  auto answer = read_bounded(fd, buffer, deadline);
  if (!answer) return std::unexpected(answer.error());
  const auto* report = std::get_if<message::Usage>(&*answer);
  if (report == nullptr) return std::unexpected(IoError{IoKind::InvalidData, ""});
  usage.session_count = report->sessions.size();
  for (const SessionUsage& entry : report->sessions) {
    usage.memory_kib = saturating_add(usage.memory_kib, entry.memory_kib);
    usage.cpu_millis = saturating_add(usage.cpu_millis, entry.cpu_millis);
  }
  return usage;
}

}  // namespace pty_daemon::client
