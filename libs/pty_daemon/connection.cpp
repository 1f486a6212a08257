#include "pty_daemon/connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "pty_daemon/line_reader.hpp"
#include "pty_daemon/session.hpp"
#include "pty_daemon/session_control.hpp"
#include "pty_daemon/utf8_stream_decoder.hpp"

namespace pty_daemon::server {

Socket::~Socket() { ::close(fd_); }

namespace {

// How long a shutdown waits for its own Ok to reach the asker.
constexpr std::chrono::seconds kShutdownReplyTime{2};

message::Error error(std::string text) { return message::Error{std::move(text)}; }

// Compares without an early exit, so timing tells nothing about the token.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

bool peer_is_owner(int fd) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return cred.uid == ::geteuid();
}

// Until the socket has room for the client again, or false once the client has
// been behind for the send limit (or the socket is broken).
bool wait_for_room(int fd, Clock::time_point behind_since) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(behind_since + kSendTimeout - Clock::now());
    if (left.count() <= 0) return false;
    pollfd room{fd, POLLOUT, 0};
    const int ready = ::poll(&room, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) return (room.revents & POLLOUT) != 0;
  }
}

// Writes the lines with as few system calls as the kernel allows, telling
// the queue of each piece that went out. The client is behind from the moment
// its socket takes no more until the socket has room again, which only its
// reading makes: what a full socket still took of a write is no sign of that,
// so the send limit runs on through it.
bool write_lines(int fd, const std::vector<Line>& lines, ClientQueue& queue) {
  constexpr size_t kBatch = 64;
  size_t index = 0;
  size_t offset = 0;  // into lines[index]
  std::optional<Clock::time_point> behind_since;
  while (index < lines.size()) {
    if (behind_since) {
      if (!wait_for_room(fd, *behind_since)) return false;
      behind_since.reset();
    }
    iovec parts[kBatch];
    size_t count = 0;
    size_t asked = 0;
    for (size_t i = index; i < lines.size() && count < kBatch; ++i, ++count) {
      const std::string& text = *lines[i];
      const size_t skip = i == index ? offset : 0;
      parts[count].iov_base = const_cast<char*>(text.data() + skip);
      parts[count].iov_len = text.size() - skip;
      asked += parts[count].iov_len;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t wrote = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      behind_since = Clock::now();
      continue;
    }
    if (wrote == 0) return false;
    if (static_cast<size_t>(wrote) < asked) behind_since = Clock::now();
    (void)queue.written(static_cast<size_t>(wrote));
    size_t left = static_cast<size_t>(wrote);
    while (left > 0) {
      const size_t rest = lines[index]->size() - offset;
      if (left >= rest) {
        left -= rest;
        ++index;
        offset = 0;
      } else {
        offset += left;
        left = 0;
      }
    }
  }
  return true;
}

std::optional<Message> history_reply(Server& server, const Request& request) {
  std::lock_guard lock(server.history_lock);
  if (!server.history) return error("the daemon's database is unavailable");
  SessionHistory& h = *server.history;
  if (const auto* r = std::get_if<request::Event>(&request)) {
    auto done = h.record_event(r->session, r->harness, r->payload);
    return done ? Message(message::Ok{}) : Message(error(done.error()));
  }
  if (const auto* r = std::get_if<request::Take>(&request)) {
    auto events = h.take_events(r->session);
    return events ? Message(message::Events{std::move(*events)}) : Message(error(events.error()));
  }
  const auto& r = std::get<request::Adopt>(request);
  auto done = h.forget_outside(r.session);
  return done ? Message(message::Ok{}) : Message(error(done.error()));
}

// The id of a request that acts on one session.
const std::string* session_id(const Request& request) {
  return std::visit(
      [](const auto& r) -> const std::string* {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, request::Write> || std::is_same_v<R, request::Resize> ||
                      std::is_same_v<R, request::Attach> || std::is_same_v<R, request::AttachAfter> ||
                      std::is_same_v<R, request::Kill> || std::is_same_v<R, request::Foreground> ||
                      std::is_same_v<R, request::Wake> ||
                      std::is_same_v<R, request::SnapshotThrough> || std::is_same_v<R, request::Acknowledge>) {
          return &r.id;
        } else {
          return nullptr;
        }
      },
      request);
}

std::optional<Message> session_reply(Server& server, const Request& request, const std::string& id,
                                     const std::shared_ptr<ClientHandle>& client) {
  auto found = find_session(server, id);
  if (!found) return error(found.error());
  Session& session = **found;
  if (const auto* r = std::get_if<request::Write>(&request)) {
    auto done = write_session(session, *r);
    return done ? Message(message::Ok{}) : Message(error(done.error()));
  }
  if (const auto* r = std::get_if<request::Resize>(&request)) {
    auto done = resize_session(session, r->cols, r->rows);
    return done ? Message(message::Ok{}) : Message(error(done.error()));
  }
  if (std::holds_alternative<request::Attach>(request)) {
    attach_client(session, client);
    return std::nullopt;
  }
  if (const auto* r = std::get_if<request::AttachAfter>(&request)) {
    attach_after(session, client, r->after_seq);
    return std::nullopt;
  }
  if (std::holds_alternative<request::Kill>(request)) {
    kill_session(session);
    {
      // A closed terminal's spool goes now, whoever still holds the session.
      std::lock_guard lock(session.lock);
      session.output.spool.reset();
    }
    std::lock_guard lock(server.sessions_lock);
    if (auto it = server.sessions.find(id); it != server.sessions.end() && it->second.get() == &session) {
      server.sessions.erase(it);
    }
    ring(server.wakeup);
    return message::Ok{};
  }
  if (const auto* r = std::get_if<request::Acknowledge>(&request)) {
    acknowledge_output(session, r->seq);
    return message::Ok{};
  }
  if (const auto* r = std::get_if<request::SnapshotThrough>(&request)) {
    auto snapshot = snapshot_through(session, r->seq);
    return snapshot ? Message(std::move(*snapshot)) : Message(error(snapshot.error()));
  }
  if (std::holds_alternative<request::Foreground>(request)) {
    const auto group = foreground(session);
    return message::Foreground{id, group ? std::optional<int32_t>(*group) : std::nullopt};
  }
  wake_session(session);  // request::Wake
  return message::Ok{};
}

}  // namespace

std::optional<Message> handle_request(Server& server, const Request& request,
                                      const std::shared_ptr<ClientHandle>& client) {
  if (const std::string* id = session_id(request)) return session_reply(server, request, *id, client);
  if (std::holds_alternative<request::Hello>(request)) return message::Ok{};
  if (const auto* r = std::get_if<request::Create>(&request)) {
    auto created = create_session(server, *r);
    return created ? Message(std::move(*created)) : Message(error(created.error()));
  }
  if (std::holds_alternative<request::List>(request)) {
    message::Sessions sessions;
    std::lock_guard lock(server.sessions_lock);
    for (const auto& [id, session] : server.sessions) sessions.ids.push_back(id);
    return sessions;
  }
  if (std::holds_alternative<request::Event>(request) || std::holds_alternative<request::Take>(request) ||
      std::holds_alternative<request::Adopt>(request)) {
    return history_reply(server, request);
  }
  if (std::holds_alternative<request::Outside>(request)) return message::Outside{outside_sessions(server)};
  if (const auto* r = std::get_if<request::Hibernate>(&request)) {
    auto done = hibernate(server, r->id);
    return done ? Message(message::Ok{}) : Message(error(done.error()));
  }
  if (std::holds_alternative<request::Usage>(request)) return message::Usage{session_usage(server)};
  shutdown_sessions(server);  // request::Shutdown
  return message::Ok{};
}

namespace {

// Output on its way to clients is short-lived but, freed between the chunks
// that scrollbacks keep, its pages would stay resident: once a good deal of
// it has gone out and a client's queue ran dry, the free pages go back.
constexpr size_t kTrimAfterBytes = 4'194'304;
std::atomic<size_t> written_since_trim{0};

void written_out(size_t bytes, bool drained) {
  const size_t total = written_since_trim.fetch_add(bytes) + bytes;
  if (drained && total >= kTrimAfterBytes && written_since_trim.exchange(0) >= kTrimAfterBytes) ::malloc_trim(0);
}

}  // namespace

void client_writer(std::shared_ptr<ClientQueue> queue, std::shared_ptr<Socket> socket) {
  // Only the fell-behind notice is written blocking: it gets the same limit.
  const timeval timeout{static_cast<time_t>(kSendTimeout.count()), 0};
  (void)::setsockopt(socket->fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  while (true) {
    const std::vector<Line> lines = queue->take_all();
    if (lines.empty()) break;  // closed and drained
    if (!write_lines(socket->fd(), lines, *queue)) {
      queue->receiver_gone();
      ::shutdown(socket->fd(), SHUT_RDWR);
      return;
    }
    size_t bytes = 0;
    for (const Line& line : lines) bytes += line->size();
    written_out(bytes, queue->written(0));
  }
  queue->receiver_gone();
  if (queue->fell_behind()) {
    (void)encode_daemon_message(socket->fd(), message::Error{std::string(kFellBehind)});
    ::shutdown(socket->fd(), SHUT_RDWR);
  }
}

void handle_connection(std::shared_ptr<Server> server, std::shared_ptr<Socket> socket) {
  auto queue = std::make_shared<ClientQueue>();
  // Replies and short output go out from the thread that has them; the
  // writer holds the socket open until it has gone.
  queue->write_through(socket->fd());
  auto client = std::make_shared<ClientHandle>(queue);
  try {
    std::thread(client_writer, queue, socket).detach();
  } catch (const std::system_error&) {
    return;  // without a writer nothing can be answered: drop the connection
  }
  LineReader reader(socket->fd());

  // The first line must be a hello with the exact token, from our own user.
  auto first = reader.next(kFirstLineLimit, std::chrono::steady_clock::now() + kGreetingTime);
  bool allowed = false;
  if (first && *first && utf8::is_valid(**first) && peer_is_owner(socket->fd())) {
    auto request = parse_daemon_request(**first);
    const auto* hello = request ? std::get_if<request::Hello>(&*request) : nullptr;
    allowed = hello != nullptr && same_token(hello->token, server->token);
  }
  if (!allowed) {
    send_to_client(*client, error(std::string(kTokenRefusal)));
    client->queue().close();
    return;
  }
  if (!send_reply(*client, message::Ok{})) return;

  while (true) {
    auto line = reader.next();
    if (!line || !*line || !utf8::is_valid(**line)) return;
    auto request = parse_daemon_request(**line);
    if (!request) {
      if (!send_reply(*client, error("not a request: " + request.error()))) return;
      continue;
    }
    if (auto reply = handle_request(*server, *request, client)) {
      if (!send_reply(*client, *reply)) return;
    }
    if (std::holds_alternative<request::Shutdown>(*request)) {
      // The asker hears its Ok before the daemon's end takes the writer along.
      (void)client->queue().wait_drained(std::chrono::steady_clock::now() + kShutdownReplyTime);
      stop_serving(*server);
      return;
    }
  }
}

}  // namespace pty_daemon::server
