/*
 * Serves the latest metrics frame to loopback readers from a single thread that polls non-blocking
 * sockets in rounds of about 100 ms. start_live_endpoint() binds the port, makes the token and
 * starts the thread; publish() then replaces one shared frame under a mutex, and the next round
 * copies that pointer and offers it to the readers. A connection starts in Reading and moves to
 * Streaming or Closing. Frames are not queued, so a slow reader skips to the newest one. stop()
 * raises a flag, wakes the thread and joins it before the shared core can go.
 */
#include "performance/live/live_endpoint.hpp"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/cloexec_sockets.hpp"
#include "core/agents/hub_address.hpp"
#include "core/json_record.hpp"
#include "core/thread_name.hpp"

namespace tarn::performance::live {

using boost::asio::ip::tcp;
using Instant = std::chrono::steady_clock::time_point;

// frame_mutex guards frame and sequence, which publish() writes and the serving thread reads.
// park_mutex pairs with park and the stopping flag. io is declared before acceptor because the
// acceptor is built on it and must be destroyed first.
struct EndpointCore {
  boost::asio::io_context io;
  tcp::acceptor acceptor{io};
  std::mutex frame_mutex;
  std::shared_ptr<const std::string> frame;
  std::uint64_t sequence = 0;
  std::atomic<bool> stopping{false};
  std::mutex park_mutex;
  std::condition_variable park;
  std::thread thread;
};

namespace {

constexpr std::chrono::milliseconds kRound{100};
constexpr int kAcceptAttempts = 8;
constexpr std::size_t kServed = 2;
constexpr std::chrono::seconds kHeadTime{2};
constexpr std::chrono::seconds kWriteTime{1};
// Compared with > after truncation to whole seconds, so 14.9 s counts as 14 and stays quiet, and
// the keepalive goes out from 15 s on.
constexpr std::chrono::seconds kSilence{14};
constexpr std::string_view kEventPrefix = "event: metrics\ndata: ";

bool ascii_equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Every byte compared, so the time taken does not tell how much of a guess was right.
bool same_secret(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

bool would_block(const boost::system::error_code& error) {
  return error == boost::asio::error::would_block || error == boost::asio::error::try_again;
}

enum class Phase { Reading, Streaming, Closing };
enum class Step { Keep, Drop };
enum class Written { Done, NotYet, Failed };

// Holding the frame by shared_ptr keeps its bytes alive while publish() swaps in newer ones. text
// is only a view, so it must refer to constants such as kRefused that outlive the connection.
struct PendingWrite {
  std::shared_ptr<const std::string> frame;  // a shared frame, or null for a fixed text
  std::string_view text;
  std::size_t written = 0;
  Instant deadline;

  std::string_view bytes() const { return frame ? std::string_view(*frame) : text; }
};

struct Connection {
  tcp::socket socket;
  Phase phase = Phase::Reading;
  std::string head;
  Instant read_deadline;
  // Empty until the first frame is queued; a plain 0 would hide the first published frame, whose
  // sequence is 0.
  std::optional<std::uint64_t> last_sent;
  std::optional<PendingWrite> pending;
  Instant last_write;
};

struct Frame {
  std::shared_ptr<const std::string> bytes;
  std::uint64_t sequence = 0;
};

// Makes at most one write per call, so a reader with a full socket buffer cannot hold up the
// other. The count carries over: with 300 of 1000 bytes gone, the next call offers the remaining
// 700. The deadline is fixed when the text is queued, and partial progress does not extend it.
Written advance_write(PendingWrite& pending, tcp::socket& socket, Instant now) {
  if (now >= pending.deadline) return Written::Failed;
  const std::string_view rest = pending.bytes().substr(pending.written);
  boost::system::error_code error;
  const std::size_t count = socket.write_some(boost::asio::buffer(rest.data(), rest.size()), error);
  if (would_block(error) || error == boost::asio::error::interrupted) return Written::NotYet;
  if (error || count == 0) return Written::Failed;
  pending.written += count;
  return pending.written == pending.bytes().size() ? Written::Done : Written::NotYet;
}

void begin_closing(Connection& connection, std::string_view answer, Instant now) {
  connection.phase = Phase::Closing;
  connection.pending = PendingWrite{nullptr, answer, 0, now + kWriteTime};
}

Step serve_closing(Connection& connection, Instant now) {
  switch (advance_write(*connection.pending, connection.socket, now)) {
    case Written::Failed:
      return Step::Drop;
    case Written::NotYet:
      return Step::Keep;
    case Written::Done: {
      boost::system::error_code ignored;
      connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
      return Step::Drop;
    }
  }
  return Step::Drop;
}

Step serve_streaming(Connection& connection, Instant now, const std::optional<Frame>& frame) {
  // A reader sends nothing after its request; a byte, a half-close or an error ends it.
  char peeked = 0;
  boost::system::error_code error;
  (void)connection.socket.receive(boost::asio::buffer(&peeked, 1), tcp::socket::message_peek, error);
  // Would-block is the healthy result here: the socket is open and has nothing to read. Success
  // means a stray byte, and an orderly close arrives as an end-of-file error.
  if (!(would_block(error) || error == boost::asio::error::interrupted)) return Step::Drop;
  if (!connection.pending) {
    // A frame is picked only when nothing is pending, so events never interleave. If 8 and 9 are
    // published while 7 is still being written, the reader gets 9 next and never sees 8.
    if (frame && (!connection.last_sent || *connection.last_sent != frame->sequence)) {
      connection.pending = PendingWrite{frame->bytes, {}, 0, now + kWriteTime};
      connection.last_sent = frame->sequence;
    } else if (std::chrono::duration_cast<std::chrono::seconds>(now - connection.last_write) > kSilence) {
      connection.pending = PendingWrite{nullptr, kKeepalive, 0, now + kWriteTime};
    } else {
      return Step::Keep;
    }
  }
  switch (advance_write(*connection.pending, connection.socket, now)) {
    case Written::Failed:
      return Step::Drop;
    case Written::Done:
      connection.pending.reset();
      connection.last_write = now;
      return Step::Keep;
    case Written::NotYet:
      return Step::Keep;
  }
  return Step::Drop;
}

Step serve_live_stream(Connection& connection, Instant now, std::string_view host, std::string_view token,
                       const std::optional<Frame>& frame, bool accepting) {
  if (connection.phase == Phase::Reading) {
    // Checking the size first also keeps the read below from asking for zero bytes, since it
    // requests 4096 minus what is already held. The deadline runs from acceptance, so sending byte
    // by byte does not extend it.
    if (now >= connection.read_deadline || connection.head.size() >= kMostHead) {
      begin_closing(connection, kRefused, now);
      return serve_closing(connection, now);
    }
    char chunk[kMostHead];
    boost::system::error_code error;
    const std::size_t count =
        connection.socket.read_some(boost::asio::buffer(chunk, kMostHead - connection.head.size()), error);
    if (would_block(error) || error == boost::asio::error::interrupted) return Step::Keep;
    if (error || count == 0) return Step::Drop;
    connection.head.append(chunk, count);
    if (connection.head.size() < 4) return Step::Keep;
    const auto end = connection.head.find("\r\n\r\n");
    if (end == std::string::npos) return Step::Keep;
    // The blank line must be the last thing received: a body or second request that came with the
    // head makes end + 4 smaller than the size and leads to the 403.
    const bool whole = end + 4 == connection.head.size();
    if (whole && request_is_allowed(std::string_view(connection.head).substr(0, end), host, token)) {
      if (!accepting) {
        begin_closing(connection, kBusy, now);
        return serve_closing(connection, now);
      }
      connection.phase = Phase::Streaming;
      connection.pending = PendingWrite{nullptr, kAccepted, 0, now + kWriteTime};
      connection.last_write = now;
      return serve_streaming(connection, now, frame);
    }
    begin_closing(connection, kRefused, now);
    return serve_closing(connection, now);
  }
  if (connection.phase == Phase::Closing) return serve_closing(connection, now);
  return serve_streaming(connection, now, frame);
}

void close_quietly(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
}

// Gives a connection that stays its start, or closes it.
bool admit(tcp::socket& socket) {
  boost::system::error_code error;
  const auto peer = socket.remote_endpoint(error);
  if (error || !peer.address().is_loopback()) return false;
  socket.non_blocking(true, error);
  return !error;
}

void serve_connections(EndpointCore& core, std::string token) {
  boost::system::error_code error;
  const auto local = core.acceptor.local_endpoint(error);
  const std::string host = local.address().to_string() + ":" + std::to_string(local.port());
  std::vector<Connection> served;
  served.reserve(kServed);
  std::optional<Connection> overflow;
  while (!core.stopping.load()) {
    const Instant now = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < kAcceptAttempts; ++attempt) {
      tcp::socket socket(core.io);
      error = net::accept_one(core.acceptor, socket);
      if (error == boost::asio::error::interrupted) continue;
      if (error) break;
      if (!admit(socket)) {
        close_quietly(socket);
        continue;
      }
      Connection* placed = nullptr;
      if (served.size() < kServed) {
        placed = &served.emplace_back(Connection{.socket = std::move(socket)});
      } else if (!overflow) {
        // The third connection is held just long enough to read its request and answer 503 or 403.
        // It stays in this slot even when a regular place frees up meanwhile.
        placed = &overflow.emplace(Connection{.socket = std::move(socket)});
      } else {
        close_quietly(socket);
        continue;
      }
      placed->socket.set_option(tcp::no_delay(true), error);
      placed->read_deadline = now + kHeadTime;
    }
    if (!served.empty()) {
      std::optional<Frame> frame;
      {
        // Only the pointer and its number are copied under the lock, so publish() never waits for
        // a socket write.
        std::lock_guard lock(core.frame_mutex);
        if (core.frame) frame = Frame{core.frame, core.sequence};
      }
      std::erase_if(served, [&](Connection& connection) {
        if (serve_live_stream(connection, now, host, token, frame, true) == Step::Keep) return false;
        close_quietly(connection.socket);
        return true;
      });
    }
    if (overflow && serve_live_stream(*overflow, now, host, token, std::nullopt, false) == Step::Drop) {
      close_quietly(overflow->socket);
      overflow.reset();
    }
    std::unique_lock park(core.park_mutex);
    // publish() does not notify this wait, so a new frame can sit for up to one round; stop() ends
    // it at once.
    core.park.wait_for(park, kRound, [&] { return core.stopping.load(); });
  }
  if (overflow) close_quietly(overflow->socket);
  for (auto& connection : served) close_quietly(connection.socket);
  core.acceptor.close(error);
}

std::string uuid_hex() {
  // The 36-character form loses its four hyphens, leaving 32 hex digits; start_live_endpoint()
  // joins two of these into a 64-character token.
  std::string text = boost::uuids::to_string(boost::uuids::random_generator()());
  std::erase(text, '-');
  return text;
}

}  // namespace

// Walks the header lines once and refuses at the first breach; the two counters then prove that
// Host and Authorization were each present exactly once. Other well-formed headers, such as
// Accept, pass without effect.
bool request_is_allowed(std::string_view head, std::string_view host, std::string_view token) {
  if (!tarn_core::agents::hub_address::is_utf8(head)) return false;
  const auto first_end = head.find("\r\n");
  if (head.substr(0, first_end) != "GET /v1/live HTTP/1.1") return false;
  int hosts = 0;
  int authorizations = 0;
  std::string_view rest = first_end == std::string_view::npos ? std::string_view() : head.substr(first_end + 2);
  bool more = first_end != std::string_view::npos;
  while (more) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    // The last line has no CRLF after it. A head that does end in CRLF leaves one more, empty
    // line, which has no colon and is refused.
    more = end != std::string_view::npos;
    if (more) rest.remove_prefix(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
      if (!name_char(c)) return false;
    }
    std::string_view value = line.substr(colon + 1);
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 32 && byte != 9) || byte == 127) return false;
    }
    value = trim_blanks(value);
    if (ascii_equal_ci(name, "host")) {
      if (++hosts > 1 || value != host) return false;
    } else if (ascii_equal_ci(name, "origin") || ascii_equal_ci(name, "content-length") ||
               ascii_equal_ci(name, "transfer-encoding")) {
      return false;
    } else if (ascii_equal_ci(name, "authorization")) {
      constexpr std::string_view kScheme = "Bearer ";
      if (++authorizations > 1 || !value.starts_with(kScheme)) return false;
      // Only the one space in kScheme is removed; a second one stays in the compared text, making
      // 65 characters against 64, and fails.
      if (!same_secret(value.substr(kScheme.size()), token)) return false;
    }
  }
  return hosts == 1 && authorizations == 1;
}

bool bounded_buffer_write(std::string& buffer, std::string_view bytes) {
  if (buffer.size() + bytes.size() > kMostFrame) return false;
  buffer.append(bytes);
  return true;
}

std::optional<std::string> metrics_frame(const LiveMetrics& metrics) {
  std::string frame(kEventPrefix);
  const std::string json = tarn_core::json::to_json(metrics);
  if (!bounded_buffer_write(frame, json)) return std::nullopt;
  // A line break would end the data field early and let the rest be read as separate event-stream
  // lines.
  if (json.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  if (!bounded_buffer_write(frame, "\n\n")) return std::nullopt;
  return frame;
}

RunningEndpoint::RunningEndpoint(std::shared_ptr<EndpointCore> core, std::string url, std::string token)
    : core_(std::move(core)), url_(std::move(url)), token_(std::move(token)) {}

RunningEndpoint::~RunningEndpoint() { stop(); }

void RunningEndpoint::publish(const LiveMetrics& metrics) {
  auto frame = metrics_frame(metrics);
  // A record that cannot be framed is dropped; the previous frame and its number stay, so readers
  // are sent nothing for it.
  if (!frame) return;
  auto block = std::make_shared<const std::string>(std::move(*frame));
  std::lock_guard lock(core_->frame_mutex);
  core_->sequence = core_->frame ? core_->sequence + 1 : 0;
  core_->frame = std::move(block);
}

void RunningEndpoint::stop() {
  {
    // Setting the flag under park_mutex closes the gap between the thread's check of it and its
    // going to sleep, where the notification would otherwise be lost.
    std::lock_guard park(core_->park_mutex);
    core_->stopping.store(true);
  }
  core_->park.notify_all();
  // A thread cannot join itself, and a second stop(), such as the one from the destructor, finds
  // the thread no longer joinable.
  if (core_->thread.joinable() && core_->thread.get_id() != std::this_thread::get_id()) core_->thread.join();
}

std::expected<std::unique_ptr<RunningEndpoint>, std::error_code> start_live_endpoint() {
  auto core = std::make_shared<EndpointCore>();
  boost::system::error_code error;
  const tcp::endpoint address(boost::asio::ip::address_v4::loopback(), 0);
  error = net::listen_on(core->acceptor, address, false);
  tcp::endpoint local;
  if (!error) local = core->acceptor.local_endpoint(error);
  if (error) return std::unexpected(std::error_code(error.value(), std::system_category()));
  std::string url = "http://" + local.address().to_string() + ":" + std::to_string(local.port()) + "/v1/live";
  std::string token = uuid_hex() + uuid_hex();
  try {
    // The thread gets a plain pointer because the core owns the thread; ~RunningEndpoint() joins
    // it before releasing its share of the core.
    core->thread = std::thread([core = core.get(), token] {
      tarn_core::name_this_thread("tarn-performance-live");
      serve_connections(*core, token);
    });
  } catch (const std::system_error& failed) {
    return std::unexpected(failed.code());
  }
  return std::make_unique<RunningEndpoint>(std::move(core), std::move(url), std::move(token));
}

}  // namespace tarn::performance::live
