#include "pty_daemon/session.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "pty_daemon/process_group.hpp"
#include "pty_daemon/session_control.hpp"

namespace pty_daemon {

Session::~Session() {
  if (master >= 0) ::close(master);
}

namespace server {

namespace {

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Sends one line to every subscriber and forgets those that cannot take it.
void broadcast(SessionOutput& output, const Message& message) {
  if (output.subscribers.empty()) return;
  const Line line = std::make_shared<const std::string>(encode_message_line(message));
  std::erase_if(output.subscribers, [&](const auto& client) { return !send_line(*client, line); });
}

// With the session lock held: live output goes to `client` from now on, and
// its room wakes the reader when it held the output back.
void subscribe(Session& session, const std::shared_ptr<ClientHandle>& client) {
  client->queue().wake_on_room(session.room);
  session.output.subscribers.push_back(client);
}

// Frees the id taken by create_session when the session does not come about.
struct Reservation {
  Server& server;
  std::string id;
  bool kept = false;
  ~Reservation() {
    if (kept) return;
    std::lock_guard lock(server.sessions_lock);
    server.reserved_ids.erase(id);
  }
};

}  // namespace

std::expected<std::shared_ptr<Session>, std::string> find_session(Server& server, const std::string& id) {
  std::lock_guard lock(server.sessions_lock);
  auto it = server.sessions.find(id);
  if (it == server.sessions.end()) return std::unexpected(fmt::format("no session {}", id));
  return it->second;
}

std::expected<message::Created, std::string> create_session(Server& server, const request::Create& request) {
  if (request.id.size() > kSessionIdLimit) {
    return std::unexpected(fmt::format("session id is longer than {} bytes", kSessionIdLimit));
  }
  std::string id = request.id;
  if (id.empty()) id = fmt::format("s{}", server.session_counter.fetch_add(1) + 1);
  {
    // The check and the reservation share one lock hold: a second create of
    // the same id cannot start a process that would then be orphaned.
    std::lock_guard lock(server.sessions_lock);
    if (server.sessions.contains(id) || server.reserved_ids.contains(id)) {
      return std::unexpected(fmt::format("session {} already exists", id));
    }
    server.reserved_ids.insert(id);
  }
  Reservation reservation{server, id};
  if (request.cols == 0 || request.rows == 0) return std::unexpected(std::string("size must be above zero"));
  if (!is_folder(request.cwd)) return std::unexpected(fmt::format("not a folder: {}", request.cwd));

  pty::Command command;
  command.program = request.program;
  command.args = request.args;
  command.cwd = request.cwd;
  command.env = pty::current_environment();
  if (server.environment_editor) server.environment_editor(command);
  command.set_env("TERM", "xterm-256color");
  for (const auto& [name, value] : request.env) command.set_env(name, value);

  auto child = pty::spawn(command, request.rows, request.cols);
  if (!child) return std::unexpected(child.error());
  const std::optional<uint32_t> pid =
      child->pid > 0 ? std::optional<uint32_t>(static_cast<uint32_t>(child->pid)) : std::nullopt;
  auto session = std::make_shared<Session>(id, pid, child->master, server.wakeup);
  if (request.spool_bytes && *request.spool_bytes >= kSpoolMinimumBytes && !server.spool_folder.empty()) {
    session->output.spool = std::make_unique<OutputSpool>(server.spool_folder, *request.spool_bytes);
  }

  try {
    std::thread(read_output, session).detach();
    std::thread(wait_for_exit, session).detach();
  } catch (const std::system_error& error) {
    // Without its threads the session cannot run: end the child it started.
    (void)process_group::hang_up_groups({child->pid});
    return std::unexpected(fmt::format("could not start the session: {}", error.what()));
  }

  {
    std::lock_guard lock(server.sessions_lock);
    server.reserved_ids.erase(id);
    server.sessions.emplace(id, session);
    reservation.kept = true;
  }
  server.sessions_started.fetch_add(1);
  ring(server.wakeup);

  if (request.outside_app) {
    std::lock_guard lock(server.history_lock);
    if (server.history) (void)server.history->record_outside(id, request.cwd, request.program);
  }
  return message::Created{id, pid};
}

void flush_output(Session& session) {
  SessionOutput& out = session.output;
  if (out.pending.empty()) return;
  const uint32_t seq = ++out.last_seq;
  out.last_flush = std::chrono::steady_clock::now();
  out.input_since_flush = false;
  // The chunk takes pending's buffer, trimmed to its size when appends grew
  // it; an idle session then holds no spare output buffer.
  std::string text = std::move(out.pending);
  out.pending = std::string();
  text.shrink_to_fit();
  if (!out.subscribers.empty()) broadcast(out, message::Output{session.id, seq, text});
  if (out.spool) out.spool->append(seq, text);
  replay_state::apply_output(out.scrollback, std::move(text));
}

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds for poll until `due`; -1 without one.
int wait_until(std::optional<Clock::time_point> due) {
  if (!due) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Adds decoded output; gives when the pending output must go out, or none
// when it went out now.
std::optional<Clock::time_point> take_output(Session& session, std::string text,
                                             std::optional<Clock::time_point> due) {
  std::lock_guard lock(session.lock);
  SessionOutput& out = session.output;
  if (out.pending.empty()) {
    out.pending = std::move(text);
  } else {
    out.pending += text;
  }
  const auto now = Clock::now();
  if (out.pending.size() >= kReadBlock || out.input_since_flush || now - out.last_flush >= kFlushDelay) {
    flush_output(session);
    return std::nullopt;
  }
  return due ? due : std::optional(out.last_flush + kFlushDelay);
}

}  // namespace

std::optional<Clock::time_point> held_back_until(Session& session) {
  if (session.output.program_ended) return std::nullopt;
  const auto now = Clock::now();
  std::optional<Clock::time_point> until;
  for (const auto& client : session.output.subscribers) {
    if (auto held = client->queue().holding_back(now)) until = until ? std::min(*until, *held) : *held;
  }
  return until;
}

void read_output(std::shared_ptr<Session> session) {
  Utf8StreamDecoder decoder;
  std::string block(kReadBlock, '\0');
  std::optional<Clock::time_point> due;
  while (true) {
    std::optional<Clock::time_point> held;
    {
      std::lock_guard lock(session->lock);
      held = held_back_until(*session);
    }
    // Held back, the terminal is not read; its hang-up still shows, and is read.
    const short events = static_cast<short>((held ? 0 : POLLIN) | (session->input.waiting() ? POLLOUT : 0));
    pollfd fds[3] = {{session->master, events, 0},
                     {session->input.wake_fd(), POLLIN, 0},
                     {session->room->fd(), POLLIN, 0}};
    const auto wake = due && held ? std::min(*due, *held) : (due ? due : held);
    const int ready = ::poll(fds, 3, wait_until(wake));
    if (ready < 0 && errno != EINTR) break;
    if ((fds[2].revents & POLLIN) != 0) session->room->clear();
    if ((fds[0].revents & POLLOUT) != 0 || (fds[1].revents & POLLIN) != 0) session->input.pump();
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = ::read(session->master, block.data(), block.size());
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;  // EIO once every child side is closed
      if (got > 0) {
        std::string text =
            utf8_stream_decoder::push_bytes(decoder, std::string_view(block.data(), static_cast<size_t>(got)));
        if (!text.empty()) due = take_output(*session, std::move(text), due);
      }
    }
    if (due && Clock::now() >= *due) {
      std::lock_guard lock(session->lock);
      flush_output(*session);
      due.reset();
    }
  }
  {
    std::lock_guard lock(session->lock);
    flush_output(*session);
    session->output.output_ended = true;
  }
  session->signal.notify_all();
}

void wait_for_exit(std::shared_ptr<Session> session) {
  std::optional<int32_t> code;
  if (session->pid) {
    if (auto status = pty::wait_exit(static_cast<pid_t>(*session->pid))) {
      code = static_cast<int32_t>(std::min<uint32_t>(*status, 2'147'483'647u));
    }
  }
  {
    // What it left in the terminal is read now, whoever is slow: the exit waits for it.
    std::lock_guard lock(session->lock);
    session->output.program_ended = true;
  }
  session->room->ring();
  publish_exit(*session, code);
}

void publish_exit(Session& session, std::optional<int32_t> code) {
  std::unique_lock lock(session.lock);
  session.signal.wait_for(lock, std::chrono::seconds(1), [&] { return session.output.output_ended; });
  session.output.exit = {true, code};
  broadcast(session.output, message::Exit{session.id, code});
  ring(session.ended);
}

std::expected<void, std::string> write_session(Session& session, std::string_view data) {
  {
    std::lock_guard lock(session.lock);
    if (session.output.exit.exited) return std::unexpected(std::string("the session has ended"));
    session.output.input_since_flush = true;
  }
  wake_session(session);
  return session.input.offer(data, kWriteWait);
}

std::expected<void, std::string> write_session(Session& session, const request::Write& write) {
  const uint64_t number = write.input.value_or(0);
  if (number == 0) return write_session(session, write.data);
  std::lock_guard hold(session.input_lock);
  if (auto known = session.applied.find(write.from); known != session.applied.end() && number <= known->second) {
    return {};
  }
  auto done = write_session(session, write.data);
  if (!done) return done;
  // Writers come and go with the desktop's runs: a few are enough.
  if (!session.applied.contains(write.from) && session.applied.size() >= kKeptWriters) {
    session.applied.erase(session.applied.begin());
  }
  session.applied[write.from] = number;
  return done;
}

std::expected<void, std::string> resize_session(Session& session, uint16_t cols, uint16_t rows) {
  if (cols == 0 || rows == 0) return std::unexpected(std::string("size must be above zero"));
  std::lock_guard control(session.control_lock);
  return pty::resize(session.master, rows, cols);
}

void attach_client(Session& session, const std::shared_ptr<ClientHandle>& client) {
  wake_session(session);
  std::lock_guard lock(session.lock);
  SessionOutput& out = session.output;
  const ScrollbackBuffer& kept = out.scrollback;
  const message::Snapshot snapshot{session.id, replay_state::replay_bytes(kept), out.last_seq, session.pid,
                                   kept.evicted, kept.evicted + kept.total};
  if (!send_to_client(*client, snapshot)) return;
  if (!out.exit.exited) {
    subscribe(session, client);
  } else {
    send_to_client(*client, message::Exit{session.id, out.exit.code});
  }
}

std::expected<message::Snapshot, std::string> snapshot_through(Session& session, uint32_t seq) {
  std::lock_guard lock(session.lock);
  const SessionOutput& out = session.output;
  const auto& chunks = out.scrollback.chunks;
  if (seq > out.last_seq) return std::unexpected(fmt::format("no output {} yet", seq));
  // Chunk i holds output number last_seq - (size - 1 - i); `seq` 0 is before all of them.
  const uint64_t later = out.last_seq - seq;
  // With no chunk left through `seq`, only seq 0 of a scrollback that lost nothing is whole.
  if (later > chunks.size() || (later == chunks.size() && seq != 0)) {
    return std::unexpected(fmt::format("output {} is no longer kept", seq));
  }
  const size_t count = chunks.size() - static_cast<size_t>(later);
  uint64_t end = out.scrollback.evicted;
  for (size_t i = 0; i < count; ++i) end += chunks[i].size();
  return message::Snapshot{session.id, replay_state::replay_bytes(out.scrollback, count), seq, session.pid,
                           out.scrollback.evicted, end};
}

namespace {

// The replay ring: the newest kRecentChunks chunks of the scrollback.
size_t ring_size(const SessionOutput& output) { return std::min(output.scrollback.chunks.size(), kRecentChunks); }

}  // namespace

bool replay_possible(const SessionOutput& output, uint32_t after_seq) {
  if (after_seq == 0 || output.last_seq < after_seq) return false;
  if (after_seq == output.last_seq) return true;
  const size_t ring = ring_size(output);
  return ring > 0 && uint64_t{output.last_seq} - ring + 1 <= uint64_t{after_seq} + 1;
}

namespace {

// Replays the spool's chunks after `after_seq` a piece at a time, each
// waiting for the client's room, and subscribes the client once it has
// caught up. Where the bound dropped chunks the client had not acknowledged
// (before or during the replay), a gap says how much is gone and the rest
// follows. False, having sent nothing, when the spool is not what to answer
// from: the client asks for chunks it acknowledged, or the ring has them all.
bool replay_spool(Session& session, const std::shared_ptr<ClientHandle>& client, uint32_t after_seq) {
  uint32_t sent = after_seq;
  while (true) {
    std::vector<std::pair<uint32_t, std::string>> piece;
    std::optional<message::Snapshot> gap;
    {
      std::lock_guard lock(session.lock);
      SessionOutput& out = session.output;
      if (!out.spool) {
        if (sent == after_seq) return false;
        break;  // killed meanwhile
      }
      if (sent == after_seq) {
        if (after_seq == 0 || after_seq > out.last_seq) return false;
        if (!out.spool->holds_after(after_seq) &&
            (after_seq < out.spool->acknowledged() || replay_possible(out, after_seq))) {
          return false;
        }
        out.spool->acknowledge(after_seq);
      }
      if (!out.spool->holds_after(sent)) {
        const OutputSpool::Start held = out.spool->start();
        gap = message::Snapshot{session.id, "", held.after, session.pid, held.offset, held.offset, true};
      } else if (sent == out.last_seq) {
        if (!out.exit.exited) {
          subscribe(session, client);
        } else {
          send_to_client(*client, message::Exit{session.id, out.exit.code});
        }
        return true;
      } else {
        auto read = out.spool->read_after(sent, kSpoolReplayBytes);
        if (!read || read->empty()) break;
        piece = std::move(*read);
      }
    }
    if (gap) {
      if (!send_reply(*client, *gap)) return true;
      sent = gap->last_seq;
    }
    for (auto& [seq, text] : piece) {
      if (!send_reply(*client, message::Output{session.id, seq, std::move(text)})) return true;
      sent = seq;
    }
  }
  // The spool's file could not be read: what is left starts over from a snapshot.
  attach_client(session, client);
  return true;
}

}  // namespace

void acknowledge_output(Session& session, uint32_t seq) {
  std::lock_guard lock(session.lock);
  if (session.output.spool && seq <= session.output.last_seq) session.output.spool->acknowledge(seq);
}

void attach_after(Session& session, const std::shared_ptr<ClientHandle>& client, uint32_t after_seq) {
  wake_session(session);
  if (replay_spool(session, client, after_seq)) return;
  {
    std::lock_guard lock(session.lock);
    SessionOutput& out = session.output;
    if (replay_possible(out, after_seq)) {
      const auto& chunks = out.scrollback.chunks;
      const size_t missed = out.last_seq - after_seq;  // at most the ring
      for (size_t i = chunks.size() - missed; i < chunks.size(); ++i) {
        const auto seq = static_cast<uint32_t>(out.last_seq - (chunks.size() - 1 - i));
        if (!send_to_client(*client, message::Output{session.id, seq, chunks[i]})) return;
      }
      if (!out.exit.exited) {
        subscribe(session, client);
      } else {
        send_to_client(*client, message::Exit{session.id, out.exit.code});
      }
      return;
    }
  }
  attach_client(session, client);
}

}  // namespace server
}  // namespace pty_daemon
