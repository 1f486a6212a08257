/*
 * Runs each link as one ssh process with three detached threads: write_frames drains queued frames
 * into the server's input, read_frames hands over the hello and then acts on later frames itself,
 * and session_thread pings and finally kills the process. attempt_link starts links under the
 * slot's lock, trying a cached server path before an installation. The reader and session threads
 * hold SenderState and LinkState only weakly and lock them in that order, as any code taking both
 * must. A link ends by turning `alive` false and dropping its streams and pending requests, which
 * releases whoever waits on them.
 */
#include "remote/server_connection.hpp"

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/write_all.hpp"
#include "remote/server_install.hpp"
#include "remote_wire/buffered_source.hpp"

namespace tarn::remote::server_connection {

// Returns the defaults untouched unless the variable holds a whole number from 300 to 15000. A
// value of 1500 gives a silence limit of 1500 ms, a ping every 500 ms and an offline back-off of
// 1500 ms; with 9000 the ping interval is 3000 ms and the back-off stays at 2000 ms.
LinkTimings timings_from_environment() {
  LinkTimings timings;
  const char* silence = std::getenv("TARN_REMOTE_LINK_SILENCE_MS");
  if (silence == nullptr) return timings;
  char* end = nullptr;
  const long ms = std::strtol(silence, &end, 10);
  // `end == silence` means no digits were read, and a character left at `end` refuses text such as
  // "500ms". A number too large for long comes back as LONG_MAX and fails the upper bound.
  if (end == silence || *end != '\0' || ms < 300 || ms > 15'000) return timings;
  timings.silence_limit = Millis(ms);
  timings.ping_interval = Millis(ms / 3);
  timings.backoff_offline = std::min(timings.backoff_offline, Millis(ms));
  return timings;
}
namespace {

using tarn_core::write_all;

namespace process = tarn_core::process;
namespace wire = remote_wire;
using Kind = ConnectionError::Kind;

constexpr std::string_view kLogTarget = "tarn_ide_lib::remote::server_connection";

// What the reader hands the session: a frame, the end of the stream (none), or the failure.
using ReadResult = std::expected<std::optional<wire::Frame>, wire::LinkError>;
// With the length of the frame's text, which its events weigh in their stream's queue.
struct ReadItem {
  ReadResult result;
  std::size_t length = 0;
};

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Takes encoded frames one by one and writes each whole, counting `queued`
// down after each; a dead ssh ends it with EPIPE rather than a signal that
// would end the desktop.
void write_frames(int fd, ChannelReceiver<std::string> queue, std::shared_ptr<std::atomic<std::size_t>> queued) {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  // The mask belongs to this thread alone and is not restored, because the thread ends with this
  // function.
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  while (auto bytes = queue.receive()) {
    if (!write_all(fd, *bytes)) break;
    // Counted down only after the whole frame is out, so zero tells write_directly that nothing is
    // waiting or half written. After a failed write the count stays above zero, which keeps direct
    // writes off the descriptor closed below.
    queued->fetch_sub(1);
  }
  // This thread owns the descriptor; SenderState::direct_fd only borrows its number.
  close_fd(fd);
}

// True when a write of up to PIPE_BUF bytes to the pipe goes through at once.
bool pipe_has_room(int fd) {
  pollfd room{fd, POLLOUT, 0};
  // The zero timeout makes this a question, not a wait. poll also returns 1 for an error alone, so
  // POLLOUT itself is tested.
  return ::poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0;
}

// Writes `bytes` to the server's input from the sender's own thread when
// nothing waits for the writer and the pipe takes it at once; false when it
// must be queued instead. The caller holds the sender state's lock.
bool write_directly(SenderState& sender, std::string_view bytes) {
  // A count of zero keeps the frames in order, since a direct write must not overtake one still
  // queued. Up to PIPE_BUF bytes, a pipe write is not split, so the server cannot be left with
  // part of a frame.
  if (sender.direct_fd < 0 || !sender.queued || sender.queued->load() != 0 || bytes.size() > PIPE_BUF ||
      !pipe_has_room(sender.direct_fd)) {
    return false;
  }
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  const bool written = write_all(sender.direct_fd, bytes);
  // A SIGPIPE it raised is taken back before the signal mask is.
  if (!written && errno == EPIPE) {
    // With a zero timeout this takes a pending SIGPIPE if there is one and returns at once if
    // there is none.
    const timespec none{0, 0};
    (void)sigtimedwait(&block, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // After a failed write, false makes send_frame queue the same frame for the writer thread.
  return written;
}

void end_process(process::Child& child) {
  // The wait that follows reaps the child, so no zombie process is left behind.
  child.kill(SIGKILL);
  (void)child.wait();
}

// attempt_link relies on this twice: to forget a cached path whose server speaks another version,
// and to choose the long back-off.
bool is_version_failure(const ConnectionError& error) {
  return error.kind == Kind::Framing && error.link.kind == wire::LinkError::Kind::IncompatibleVersion;
}

// The caller holds the state's lock and has already set `alive` to false, so a request woken by
// `room` finds a dead link and not merely an empty table. Erasing the entries destroys their
// channel senders, which ends the wait at the other end. A stream may have no gate.
void drop_streams(LinkState& state) {
  for (auto& [channel, entry] : state.streams) {
    if (entry.gate) entry.gate->close();
  }
  state.streams.clear();
  state.pending.clear();
  state.room.notify_all();
}

// Acts on one accepted frame; false when the link must end.
bool dispatch(LinkState& state, wire::Frame& frame, std::size_t length) {
  const std::uint32_t channel = frame.channel;
  // Channel 0 belongs to the link itself, and a pong is the one message accepted there. Nothing
  // more is done with it, because accept_frame has already noted the sign of life.
  if (std::holds_alternative<wire::message::Pong>(frame.body)) return channel == 0;
  if (channel == 0) return false;
  if (auto* outcome = std::get_if<wire::Outcome>(&frame.body)) {
    auto pending = state.pending.find(channel);
    // An answer for a channel that is no longer pending is dropped and the link goes on. Erasing a
    // match frees a place, so requests waiting for room are woken.
    if (pending != state.pending.end()) {
      (void)pending->second.answer.try_send(std::move(*outcome));
      state.pending.erase(pending);
      state.room.notify_all();
    }
    return true;
  }
  if (std::holds_alternative<wire::ServerEvent>(frame.body)) {
    deliver_stream_event(state.streams, channel, std::move(frame.body), length);
    return true;
  }
  if (std::holds_alternative<wire::message::TunnelCredit>(frame.body)) {
    auto entry = state.streams.find(channel);
    if (entry != state.streams.end() && entry->second.gate) entry->second.gate->give();
    return true;
  }
  if (std::holds_alternative<wire::message::StreamFailed>(frame.body)) {
    tarn_core::log::warn(kLogTarget, "remote stream {} was closed by the server", channel);
    auto entry = state.streams.find(channel);
    if (entry != state.streams.end()) {
      if (entry->second.gate) entry->second.gate->close();
      // Destroying the entry drops its event sender, so the stream's consumer sees the end; the
      // link and its other streams carry on.
      state.streams.erase(entry);
    }
    return true;
  }
  // Any other body, such as a second hello, breaks the protocol and ends the link.
  return false;
}

// Where the reader puts the frames that follow the hello.
struct ReaderTarget {
  // Weak, so that a reader blocked on the pipe does not keep a dropped link's state in memory.
  std::weak_ptr<SenderState> sender;
  std::weak_ptr<LinkState> state;
};

// Checks one frame of the live link and acts on it; false when the link must end.
bool accept_frame(SenderState& sender, LinkState& state, wire::Frame& frame, std::size_t length) {
  // The sender's lock is needed for `last_sent`: send_frame may write a frame before it raises
  // that number, and a quick reply could otherwise seem to acknowledge a frame not yet sent.
  std::lock_guard sender_lock(sender.mutex);
  std::lock_guard state_lock(state.mutex);
  if (!state.alive) return false;
  // Frame numbers rise by exactly one, and acknowledgements neither go back nor run ahead of what
  // was sent. With last_seq 4, last_ack 2 and last_sent 6, only seq 5 with an ack from 2 to 6
  // passes.
  if (frame.seq != state.last_seq + 1 || frame.ack < state.last_ack || frame.ack > sender.last_sent) return false;
  state.last_seq = frame.seq;
  state.last_ack = frame.ack;
  // Every accepted frame counts as a sign of life, not just a pong, so a busy link is not taken
  // for silent or stalled.
  state.last_receive = Clock::now();
  state.unanswered_ping.reset();
  return dispatch(state, frame, length);
}

// Hands the hello to the session's start; the frames after it go straight
// to their streams from here, without a hop through another thread. The
// handover then carries only the link's end, which the session thread acts on.
void read_frames(int fd, ChannelSender<ReadItem> handover, ChannelReceiver<ReaderTarget> targets) {
  wire::FdSource pipe(fd);
  wire::BufferedSource source(pipe);
  ReadItem hello;
  hello.result = wire::read_frame(source, &hello.length);
  const bool ended = !hello.result || !*hello.result;
  // The reader waits here until start_server_session has checked the hello and built the link's
  // state. If that fails, the target channel closes, receive gives none, and the thread ends
  // without acting on another frame.
  auto target = handover.send(std::move(hello)) && !ended ? targets.receive() : std::nullopt;
  while (target) {
    ReadItem item;
    item.result = wire::read_frame(source, &item.length);
    if (!item.result || !*item.result) {
      (void)handover.send(std::move(item));
      break;
    }
    auto sender = target->sender.lock();
    auto state = target->state.lock();
    // A refused frame or a vanished link is handed over as a plain end of stream; session_thread
    // treats every handover alike.
    if (!sender || !state || !accept_frame(*sender, *state, **item.result, item.length)) {
      (void)handover.send(ReadItem{ReadResult{std::nullopt}, 0});
      break;
    }
  }
  close_fd(fd);
}

// Pings the server while the reader takes its frames, and ends the link when
// the reader ends or the server falls silent.
void session_thread(std::weak_ptr<SenderState> weak_sender, std::weak_ptr<LinkState> weak_state,
                    process::Child child, ChannelReceiver<ReadItem> handover,
                    std::shared_ptr<StatusRecord> status, LinkTimings timings) {
  auto next_ping = Clock::now() + timings.ping_interval;
  for (;;) {
    // Only a timeout means the link still runs. An item or a closed channel both say the reader is
    // done, so the item itself is not looked at.
    if (handover.receive_until(next_ping).status != ReceiveStatus::Timeout) break;
    const auto now = Clock::now();
    if (now < next_ping) continue;
    next_ping = now + timings.ping_interval;
    auto sender = weak_sender.lock();
    auto state = weak_state.lock();
    if (!sender || !state) break;
    std::lock_guard sender_lock(sender->mutex);
    std::lock_guard state_lock(state->mutex);
    // Silence is checked only on these ticks. With the defaults, a silence that began 0.1 s after
    // a tick is 14.9 s old at the third tick and ends the link at the fourth.
    if (!state->alive || now - state->last_receive >= timings.silence_limit) break;
    auto sent = send_frame(*sender, 0, state->last_seq, wire::Message{wire::message::Ping{}});
    // Keeps the time of the oldest unanswered ping; overwriting it with each new one would restart
    // the wait that link_stalled measures.
    if (sent && !state->unanswered_ping) state->unanswered_ping = now;
    if (!sent) {
      // A full writer queue may clear soon, so the ping is tried again after ping_retry; any other
      // failure ends the link.
      if (sent.error().kind != Kind::TooManyRequests) break;
      next_ping = now + timings.ping_retry;
    }
  }
  // reset_link has already cleared `alive` when a link is dropped on purpose, and the session then
  // ends without changing the host's status.
  bool was_alive = false;
  if (auto state = weak_state.lock()) {
    std::lock_guard lock(state->mutex);
    was_alive = state->alive;
    state->alive = false;
    drop_streams(*state);
  }
  if (was_alive) {
    set_status(*status, ConnectionStatus::Offline, fmt_connection_error(ConnectionError::of(Kind::Disconnected)));
  }
  handover.close();
  // Killing ssh also closes its output, which lets a reader blocked on that pipe finish.
  end_process(child);
}

}  // namespace

// A snapshot: the link may die as soon as the lock is released, so callers must still handle a
// failed send.
bool link_alive(const Link& link) {
  std::lock_guard lock(link.state->mutex);
  return link.state->alive;
}

// A dead link is not stalled. With the default limit, a ping sent at 5.0 s and followed by nothing
// counts as stalled from 6.0 s.
bool link_stalled(const Link& link) {
  std::lock_guard lock(link.state->mutex);
  return link.state->alive && link.state->unanswered_ping &&
         Clock::now() - *link.state->unanswered_ping >= link.timings.stall_limit;
}

std::string fmt_connection_error(const ConnectionError& error) {
  // There is no default case, so compiler switch warnings can point out a kind added later; the
  // return after the switch covers values outside the enumeration.
  switch (error.kind) {
    case Kind::Install:
    case Kind::Spawn:
    case Kind::Server:
    case Kind::Backoff:
      return error.text;
    case Kind::Framing:
      return wire::link_error_text(error.link);
    case Kind::InvalidResponse:
      return fmt::format("Invalid Tarn Server response: {}", error.text);
    case Kind::Disconnected:
      return "SSH disconnected before Tarn Server confirmed the operation. Refresh before retrying.";
    case Kind::TimedOut:
      return "Tarn Server did not confirm the operation in time. Refresh before retrying.";
    case Kind::TooManyRequests:
      return "Tarn Server has too many requests in progress. Try again shortly.";
    case Kind::Unavailable:
      return "The connection to Tarn Server is unavailable.";
  }
  return "The connection to Tarn Server is unavailable.";
}

// Status and detail change under one lock, so read_status does not pair a new status with an old
// detail.
void set_status(StatusRecord& record, ConnectionStatus status, std::optional<std::string> detail) {
  std::lock_guard lock(record.mutex);
  record.status = status;
  record.detail = std::move(detail);
}

std::pair<ConnectionStatus, std::optional<std::string>> read_status(StatusRecord& record) {
  std::lock_guard lock(record.mutex);
  return {record.status, record.detail};
}

std::expected<ssh::Command, std::string> server_ssh_command(std::string_view alias, std::string_view remote_command) {
  auto command = ssh::base_command(alias);
  if (!command) return command;
  // Without a terminal, ssh passes the frames' bytes through unaltered. The "--" ends the options,
  // so an alias that starts with a dash is still read as a host.
  for (const char* arg : {"-T", "-o", "ClearAllForwardings=yes", "--"}) command->args.emplace_back(arg);
  command->args.emplace_back(alias);
  command->args.emplace_back(remote_command);
  return command;
}

// Lookup and insertion share one lock, so two callers for the same host get the same slot. An
// existing slot keeps its first alias and directory; changed values take effect only after
// forget_connection.
std::shared_ptr<ConnectionSlot> slot_for_host(ConnectionRegistry& registry, const RemoteHost& host) {
  std::lock_guard lock(registry.mutex);
  auto found = registry.slots.find(host.id);
  if (found != registry.slots.end()) return found->second;
  auto slot = std::make_shared<ConnectionSlot>(host.id, host.alias, host.server_directory, registry.resource_folder,
                                               registry.timings);
  registry.slots.emplace(host.id, slot);
  return slot;
}

void forget_connection(ConnectionRegistry& registry, std::string_view host_id) {
  std::shared_ptr<ConnectionSlot> slot;
  {
    std::lock_guard lock(registry.mutex);
    auto found = registry.slots.find(host_id);
    if (found == registry.slots.end()) return;
    // The slot leaves the map under the registry's lock but is closed after it, so other hosts'
    // lookups do not wait on the closing.
    slot = std::move(found->second);
    registry.slots.erase(found);
  }
  close_connection(*slot);
}

void close_all_connections(ConnectionRegistry& registry) {
  std::map<std::string, std::shared_ptr<ConnectionSlot>, std::less<>> slots;
  {
    std::lock_guard lock(registry.mutex);
    // Emptying the map first means that a slot asked for while these close is a new one.
    slots.swap(registry.slots);
  }
  for (auto& [id, slot] : slots) close_connection(*slot);
}

namespace {

// One attempt, under the slot's lock from start to end.
std::expected<std::shared_ptr<Link>, ConnectionError> attempt_link(ConnectionSlot& slot, bool force) {
  std::lock_guard lock(slot.mutex);
  // Checked again here because the slot may have been closed while this call waited for the lock.
  if (slot.closing) return fail(Kind::Unavailable);
  // A caller that waited behind a successful attempt takes its link and does not start another
  // process.
  if (slot.link && link_alive(*slot.link)) return slot.link;
  if (!force && slot.last_failure && Clock::now() < slot.retry_at) return fail(Kind::Backoff, *slot.last_failure);

  slot.link.reset();
  // A cached path means a session has worked before, hence Reconnecting; without one this counts
  // as a first connection.
  set_status(*slot.status, slot.cached_path ? ConnectionStatus::Reconnecting : ConnectionStatus::Connecting,
             std::nullopt);
  std::expected<std::shared_ptr<Link>, ConnectionError> started = fail(Kind::Unavailable);
  if (slot.cached_path) {
    started = start_server_session(slot.alias, *slot.cached_path, slot.host_id, slot.status, slot.timings);
    // Only a version mismatch discards the path. After other failures it stays for the next
    // attempt, though this one still goes on to the installation step.
    if (!started && is_version_failure(started.error())) slot.cached_path.reset();
  }
  if (!started) {
    auto installed = start_remote_server(slot.alias, slot.server_directory, slot.resource_folder);
    if (installed.kind == ServerInstallOutcome::Kind::ServerPath) {
      started = start_server_session(slot.alias, installed.text, slot.host_id, slot.status, slot.timings);
      // The path is remembered only once a session has started from it.
      if (started) slot.cached_path = installed.text;
    } else {
      ConnectionError error = ConnectionError::of(Kind::Install, installed.text);
      error.unsupported = installed.kind == ServerInstallOutcome::Kind::ServerUnsupported;
      started = std::unexpected(std::move(error));
    }
  }
  if (!started) {
    const ConnectionError& error = started.error();
    const bool unsupported = (error.kind == Kind::Install && error.unsupported) || is_version_failure(error);
    const std::string text = fmt_connection_error(error);
    slot.last_failure = text;
    // With the defaults, an unforced attempt is refused for 60 s after an unsupported host or
    // version, and for 2 s after any other failure.
    slot.retry_at = Clock::now() + (unsupported ? slot.timings.backoff_unsupported : slot.timings.backoff_offline);
    set_status(*slot.status, unsupported ? ConnectionStatus::Unsupported : ConnectionStatus::Offline, text);
    return std::unexpected(error);
  }
  // close_connection could not take the lock during this attempt, so the new link is reset here
  // and never stored.
  if (slot.closing) {
    reset_link(**started);
    return fail(Kind::Unavailable);
  }
  slot.last_failure.reset();
  slot.link = *started;
  {
    // Under the link's lock: a session that already ended has said Offline,
    // and must not be covered by a late Connected.
    std::lock_guard state_lock(slot.link->state->mutex);
    if (slot.link->state->alive) set_status(*slot.status, ConnectionStatus::Connected, std::nullopt);
  }
  return slot.link;
}

// Takes the slot's link out and resets it; the caller holds the slot's lock.
void drop_slot_link(ConnectionSlot& slot) {
  // Moving the pointer out leaves the slot empty, so a second call does nothing.
  std::shared_ptr<Link> link = std::move(slot.link);
  if (link) reset_link(*link);
}

}  // namespace

// Takes the slot's lock itself, so the caller must have released it: std::mutex is not recursive.
// Testing `closing` after that release catches a close that found the lock taken and left the link
// in place.
bool settle_closing(ConnectionSlot& slot) {
  if (!slot.closing) return false;
  std::lock_guard lock(slot.mutex);
  drop_slot_link(slot);
  return true;
}

std::expected<std::shared_ptr<Link>, ConnectionError> connection_for_host(ConnectionSlot& slot, bool force) {
  if (slot.closing) return fail(Kind::Unavailable);
  auto result = attempt_link(slot, force);
  // A link won just as the slot closed has been reset by now, so it is reported as Unavailable; a
  // failed attempt keeps its own error.
  if (settle_closing(slot) && result) return fail(Kind::Unavailable);
  return result;
}

std::expected<void, ConnectionError> connect_now(ConnectionSlot& slot) {
  auto link = connection_for_host(slot, true);
  if (!link) return std::unexpected(link.error());
  return {};
}

std::expected<std::shared_ptr<Link>, ConnectionError> start_server_session(std::string_view alias,
                                                                           std::string_view server_path,
                                                                           std::string_view host_id,
                                                                           std::shared_ptr<StatusRecord> status,
                                                                           const LinkTimings& timings) {
  // exec puts the server in place of the remote shell, and env keeps the login's Git and gh
  // settings from reaching it. The remote shell parses this line, so both values are quoted to
  // stay single words.
  const std::string line = fmt::format(
      "exec env -u GIT_DIR -u GIT_WORK_TREE -u GIT_COMMON_DIR -u GIT_INDEX_FILE -u GIT_CONFIG_COUNT -u "
      "GIT_CONFIG_PARAMETERS -u GH_REPO -u GH_HOST -u GH_DEBUG -u GH_FORCE_TTY -u GH_PAGER -u PAGER {} --stdio {}",
      ssh::single_quote(server_path), ssh::single_quote(host_id));
  auto command = server_ssh_command(alias, line);
  if (!command) return fail(Kind::Install, command.error());
  // The server's input is a pipe of our own, handed over as its fd 0.
  int input[2];
  // Close-on-exec keeps both ends out of other child processes, where a stray copy of the write
  // end would hold the server's input open.
  if (::pipe2(input, O_CLOEXEC) != 0) {
    return fail(Kind::Spawn, std::error_code(errno, std::generic_category()).message());
  }
  auto spawned = process::spawn(*command, {.in = process::Stdio::Null, .out = process::Stdio::Pipe,
                                           .err = process::Stdio::Null, .extra_fds = {{input[0], STDIN_FILENO}}});
  // The parent must drop its copy of the read end: while any reader remains, writing to a dead ssh
  // gives no EPIPE.
  close_fd(input[0]);
  if (!spawned) {
    close_fd(input[1]);
    const auto& error = spawned.error();
    return fail(Kind::Spawn, error.code ? error.code.message() : error.message);
  }
  process::Child child = std::move(*spawned);
  const int in = input[1];
  const int out = child.take_stdout();
  if (out < 0) {
    // No writer thread exists yet to own this end, so it is closed here.
    close_fd(in);
    end_process(child);
    return fail(Kind::Unavailable);
  }

  auto writer_ends = make_channel<std::string>(kWriterQueue);
  auto handover_ends = make_channel<ReadItem>(1);
  auto target_ends = make_channel<ReaderTarget>(1);
  ChannelSender<std::string>& writer = writer_ends.first;
  ChannelReceiver<ReadItem>& handover = handover_ends.second;
  // Starts at 1 because the hello goes to the writer without passing through send_frame, which
  // does the counting for later frames.
  auto queued = std::make_shared<std::atomic<std::size_t>>(1);  // the hello
  // From here write_frames owns `in` and read_frames owns `out`, and each closes its own.
  std::thread(write_frames, in, std::move(writer_ends.second), queued).detach();
  std::thread(read_frames, out, std::move(handover_ends.first), std::move(target_ends.second)).detach();

  // Failing from here on: the writer ends when its sender goes, the reader
  // once the killed process closes its output.
  auto abandon = [&](ConnectionError error) -> std::unexpected<ConnectionError> {
    writer.reset();
    handover.close();
    end_process(child);
    return std::unexpected(std::move(error));
  };

  auto hello = wire::encode_frame(wire::hello_frame(std::nullopt));
  if (!hello) return abandon(ConnectionError::framing(hello.error()));
  if (writer.try_send(std::move(*hello)) != SendResult::Sent) return abandon(ConnectionError::of(Kind::Disconnected));

  auto got = handover.receive_until(Clock::now() + timings.hello_timeout);
  if (got.status == ReceiveStatus::Timeout) return abandon(ConnectionError::of(Kind::TimedOut));
  if (got.status == ReceiveStatus::Closed) return abandon(ConnectionError::of(Kind::Disconnected));
  ReadResult& first = got.item->result;
  if (!first) return abandon(ConnectionError::framing(first.error()));
  if (!*first) return abandon(ConnectionError::of(Kind::Disconnected));
  auto journal = wire::check_hello(**first);
  if (!journal) return abandon(ConnectionError::framing(journal.error()));
  // A hello without a journal is refused, since every Link carries one.
  if (!*journal) return abandon(ConnectionError::framing(wire::LinkError{wire::LinkError::Kind::InvalidFrame, {}, 0}));

  auto state = std::make_shared<LinkState>();
  state->alive = true;
  // Starts the silence clock now; left at its default, the first ping tick could take the link for
  // long dead. The frame counters stay at zero, so the first frame after the hello is number 1 in
  // each direction.
  state->last_receive = Clock::now();
  auto sender = std::make_shared<SenderState>();
  sender->writer = std::move(writer);
  sender->direct_fd = in;
  sender->queued = std::move(queued);
  const auto* greeting = std::get_if<wire::message::Hello>(&(**first).body);
  auto link = std::make_shared<Link>(Link{sender, state, **journal, timings, greeting->numbered_input});
  (void)target_ends.first.try_send(ReaderTarget{sender, state});
  // The thread takes over the child but holds the states weakly: once the last Link is gone, it
  // notices at its next ping and ends ssh.
  std::thread(session_thread, std::weak_ptr<SenderState>(sender), std::weak_ptr<LinkState>(state), std::move(child),
              std::move(handover), std::move(status), timings)
      .detach();
  return link;
}

std::expected<void, ConnectionError> send_frame(SenderState& sender, std::uint32_t channel, std::uint64_t ack,
                                                wire::Message message, bool terminal) {
  // The number is used up only when the frame is written or queued. A refused frame leaves
  // last_sent alone, so the next one takes the same number and no gap appears.
  const std::uint64_t seq = sender.last_sent + 1;
  auto bytes = wire::encode_frame(wire::Frame{channel, seq, ack, std::move(message)});
  if (!bytes) return std::unexpected(ConnectionError::framing(bytes.error()));
  if (write_directly(sender, *bytes)) {
    sender.last_sent = seq;
    return {};
  }
  // Raised before queueing, because the writer may finish the frame at once, and counting down
  // from zero would wrap the unsigned counter. A refused frame takes its count back below.
  if (sender.queued) sender.queued->fetch_add(1);
  // Of the queue's 9 places 2 are kept back, so ordinary frames are refused once 7 wait, while
  // terminal requests may fill all 9.
  const SendResult result = sender.writer.try_send(std::move(*bytes), 0, terminal ? 0 : kTerminalWriterRoom);
  if (result != SendResult::Sent && sender.queued) sender.queued->fetch_sub(1);
  switch (result) {
    case SendResult::Sent:
      sender.last_sent = seq;
      return {};
    case SendResult::Full:
      return fail(Kind::TooManyRequests);
    case SendResult::Closed:
      break;
  }
  return fail(Kind::Disconnected);
}

// Does not wait for ssh to exit: the session thread finds `alive` false at its next ping at the
// latest. A second call does no harm.
void reset_link(Link& link) {
  std::lock_guard lock(link.state->mutex);
  link.state->alive = false;
  drop_streams(*link.state);
}

void close_connection(ConnectionSlot& slot) {
  // Set before the lock is tried, so a holder that releases it afterwards finds the flag in
  // settle_closing.
  slot.closing = true;
  // An attempt holds the lock through its whole installation, minutes on a
  // host that answers slowly; closing does not wait for it, since every
  // holder of the lock resets the link once it lets go (settle_closing).
  std::unique_lock lock(slot.mutex, std::try_to_lock);
  if (lock.owns_lock()) drop_slot_link(slot);
}

// For a live link the caller holds the state's lock, since entries may be changed or erased here.
// An event for an unknown channel is dropped without ending the link.
void deliver_stream_event(std::map<std::uint32_t, StreamEntry>& streams, std::uint32_t channel,
                          wire::Message message, std::size_t weight) {
  auto found = streams.find(channel);
  if (found == streams.end()) return;
  StreamEntry& entry = found->second;
  // Worked out first, because try_send below is given the message by move.
  const bool watch_changed = [&] {
    const auto* event = std::get_if<wire::ServerEvent>(&message);
    return event != nullptr && std::holds_alternative<wire::event::WatchChanged>(*event);
  }();
  switch (entry.events.try_send(std::move(message), weight)) {
    case SendResult::Sent:
      return;
    case SendResult::Full:
      // A lost watchChanged can be made good by remembering that one was lost, so the stream goes
      // on as Overflowed. Any other event, or any event on a Strict stream, cannot be skipped, and
      // a full queue ends the stream.
      if (watch_changed && entry.mode != QueueMode::Strict) {
        entry.mode = QueueMode::Overflowed;
        return;
      }
      tarn_core::log::warn(kLogTarget, "remote stream {} exceeded its event queue", channel);
      break;
    case SendResult::Closed:
      break;
  }
  if (entry.gate) entry.gate->close();
  // Destroying the entry closes its event channel, so the consumer sees an end and not a silent
  // gap.
  streams.erase(found);
}

}  // namespace tarn::remote::server_connection
