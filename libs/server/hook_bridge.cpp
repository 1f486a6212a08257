#include "server/hook_bridge.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <thread>

#include "pty_daemon/client.hpp"
#include "server/terminal_daemon.hpp"

namespace tarn_server::hook_bridge {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
namespace wire = remote_wire;
namespace client = pty_daemon::client;
namespace req = pty_daemon::request;
namespace msg = pty_daemon::message;
using Clock = std::chrono::steady_clock;

// ---- hook queue ----------------------------------------------------------------

bool HookQueue::push(wire::HookReport report) {
  std::unique_lock lock(mutex_);
  const auto deadline = Clock::now() + room_wait_;
  room_.wait_until(lock, deadline, [&] { return shut_ || overflowed_ || reports_.size() < kHookQueueLimit; });
  if (shut_ || overflowed_) return false;
  if (reports_.size() >= kHookQueueLimit) {
    overflowed_ = true;
    room_.notify_all();
    return false;
  }
  reports_.push_back(std::move(report));
  return true;
}

std::optional<wire::HookReport> HookQueue::take(bool& ok) {
  std::lock_guard lock(mutex_);
  ok = !overflowed_;
  if (!ok || reports_.empty()) return std::nullopt;
  wire::HookReport report = std::move(reports_.front());
  reports_.pop_front();
  room_.notify_one();
  return report;
}

void HookQueue::put_back(wire::HookReport report) {
  std::lock_guard lock(mutex_);
  reports_.push_front(std::move(report));
}

std::vector<wire::HookReport> HookQueue::shut() {
  std::lock_guard lock(mutex_);
  shut_ = true;
  room_.notify_all();
  std::vector<wire::HookReport> left(std::make_move_iterator(reports_.begin()), std::make_move_iterator(reports_.end()));
  reports_.clear();
  return left;
}

bool QueueSink::deliver(tarn_core::agents::HookEvent event) {
  return queue_->push(wire::HookReport{event.harness, std::move(event.payload)});
}

// ---- hooks ---------------------------------------------------------------------

bool flush_hook_queue(HookQueue& queue, Link& link, std::uint32_t channel, const std::string& session) {
  for (std::size_t sent = 0; sent < kHookQueueLimit; ++sent) {
    bool ok = true;
    auto report = queue.take(ok);
    if (!ok) return false;
    if (!report) return true;
    if (!send_event(link, channel, wire::event::AgentHook{session, *report})) {
      queue.put_back(std::move(*report));
      return false;
    }
  }
  return true;
}

bool return_hook_to_daemon(const fs::path& daemon_folder, const std::string& session, const wire::HookReport& report) {
  return client::deliver_hook_event(daemon_folder, session,
                                    std::string(tarn_core::agents::harness::harness_id_str(report.harness)),
                                    json::write(report.payload));
}

bool replay_pending_hooks(const std::vector<pty_daemon::PendingEvent>& pending, Link& link, std::uint32_t channel,
                          const std::string& session, const fs::path& daemon_folder) {
  bool refused = false;
  for (const auto& event : pending) {
    const auto harness = tarn_core::agents::harness::parse_harness_id(event.harness);
    auto payload = json::parse(event.payload);
    if (!harness || !payload) continue;
    wire::HookReport report{*harness, std::move(*payload)};
    if (!refused && send_event(link, channel, wire::event::AgentHook{session, report})) continue;
    refused = true;
    if (!return_hook_to_daemon(daemon_folder, session, report)) {
      std::fputs("Could not return a replayed hook to the terminal daemon\n", stderr);
    }
  }
  return !refused;
}

// ---- the stream ------------------------------------------------------------------

namespace {

constexpr std::chrono::milliseconds kDaemonWait{50};
constexpr std::string_view kFellBehind = "terminal daemon client fell behind";

bool channel_open(Link& link, std::uint32_t channel) {
  auto held = link.lock();
  return link.state().gates.contains(channel);
}

void release_channel(Link& link, std::uint32_t channel) {
  auto held = link.lock();
  (void)close_channel(link, channel);
}

// Output or hooks were lost while the terminal runs on (the daemon cut this
// client, its connection broke, the hook queue overflowed): the stream is
// given up, so when its thread ends the desktop hears streamFailed and
// attaches again from the last output it has.
void give_up(Link& link, std::uint32_t channel) {
  auto held = link.lock();
  fail_channel(link.state(), channel);
}

void send_terminal_error(Link& link, std::uint32_t channel, const std::string& session, std::string message) {
  (void)send_event(link, channel, wire::event::TerminalError{session, std::move(message)});
}

// The stream's connection to the daemon. One of this build is read on the
// stream's output thread itself, so its output goes on to the link from the
// thread that read it, and gets a send time-out: a desktop that reads slowly
// holds the daemon's output back (and one that stops reading is cut there).
// An older daemon, which may not hold back, is read by a thread of its own
// into an unbounded queue, rather than have it cut this reader.
class DaemonSide {
 public:
  static std::expected<DaemonSide, std::string> connect(const fs::path& folder) {
    if (!terminal_daemon::version_file_current(folder)) {
      auto queued = terminal_daemon::open_daemon(folder);
      if (!queued) return std::unexpected(std::move(queued.error()));
      DaemonSide side;
      side.queued_.emplace(std::move(*queued));
      return side;
    }
    auto stream = client::connect(folder);
    if (!stream) return std::unexpected(stream.error().message);
    const timeval limit{5, 0};
    if (::setsockopt((*stream)->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
      return std::unexpected(std::string(std::strerror(errno)));
    }
    DaemonSide side;
    side.direct_ = std::make_unique<client::MessageReader>(std::move(*stream));
    return side;
  }

  bool write(const pty_daemon::Request& request) { return client::write_request(stream(), request).has_value(); }

  // True when the socket has room now: a short line then goes out without waiting.
  bool writable() const {
    pollfd room{stream()->fd(), POLLOUT, 0};
    return ::poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0;
  }

  client::MessageChannel::Received receive(std::chrono::nanoseconds timeout) {
    return direct_ ? direct_->receive(timeout) : queued_->messages.receive(timeout);
  }

 private:
  const client::Stream& stream() const { return direct_ ? direct_->stream() : queued_->stream; }

  std::unique_ptr<client::MessageReader> direct_;
  std::optional<client::DaemonConnection> queued_;
};

// How long the input thread waits for a key before it looks whether the
// stream has ended.
constexpr std::chrono::milliseconds kInputWait{100};
// The longest input the session loop writes itself: typing, not a paste,
// which may have to wait for the daemon's room.
constexpr std::size_t kLaneInputBytes = 4096;

// What a request written on the stream's connection is owed. The daemon
// answers a connection's requests in order; an attach that takes answers
// nothing, so a wake follows each one and the first answer after it tells.
enum class Owed { Answer, Attach };

struct Stream {
  ControlReceiver& controls;
  const wire::message::TerminalAttach& attach;
  StreamContext& context;
  std::uint32_t channel;
  DaemonSide& daemon;
  HookQueue& queue;
  InputLane* lane = nullptr;
  // Input and output have a thread each, so a key goes to the daemon as it
  // comes rather than after the output wait; both write requests.
  std::mutex write_lock{};
  std::deque<Owed> owed{};  // under write_lock, oldest first
  std::atomic<bool> input_ended{false};
  std::atomic<bool> output_ended{false};

  Link& link() { return context.link; }
  const std::string& session() { return attach.session; }

  // The terminal's own events wait for the desktop as long as it keeps the
  // channel: its pace is the program's (the daemon holds the program back).
  bool send(wire::ServerEvent event) { return send_event(link(), channel, std::move(event), CreditWait::WhileOpen); }

  // Writes a request that is answered `ok`, `error` or `events`.
  bool write_request(const pty_daemon::Request& request) {
    std::lock_guard hold(write_lock);
    owed.push_back(Owed::Answer);
    return daemon.write(request);
  }

  // Writes `attach` (a whole screen) or `attachAfter`, then the wake that tells whether it took.
  bool write_attach(const pty_daemon::Request& request) {
    std::lock_guard hold(write_lock);
    owed.push_back(Owed::Attach);
    owed.push_back(Owed::Answer);
    return daemon.write(request) && daemon.write(req::Wake{session()});
  }

  // An answer came: what it answers. An `ok` or `events` passes attaches
  // that took; an `error` with an attach first is that attach's failure.
  Owed answered(bool error) {
    std::lock_guard hold(write_lock);
    if (!error) {
      while (!owed.empty() && owed.front() == Owed::Attach) owed.pop_front();
    }
    if (owed.empty()) return Owed::Answer;
    const Owed first = owed.front();
    owed.pop_front();
    return first;
  }

  // The hooks the daemon kept while no stream was attached; an older daemon may refuse.
  bool take_kept_hooks() {
    if (!write_request(req::Take{session()})) {
      give_up(link(), channel);
      return false;
    }
    auto received = daemon.receive(context.take_wait);
    if (auto* message = std::get_if<pty_daemon::Message>(&received)) {
      (void)answered(std::holds_alternative<msg::Error>(*message));
      if (auto* events = std::get_if<msg::Events>(message)) {
        if (!replay_pending_hooks(events->events, link(), channel, session(), context.daemon_folder)) {
          release_channel(link(), channel);
          return false;
        }
      }
    }
    return true;
  }

  // The input lane's writer, on the session loop's thread with the link lock
  // held: a key short enough to fit the socket's free room goes out now,
  // unless another thread is writing (which may wait for the daemon).
  bool write_now(const control::Write& item) {
    if (item.data.size() > kLaneInputBytes) return false;
    std::unique_lock hold(write_lock, std::try_to_lock);
    if (!hold.owns_lock() || !daemon.writable()) return false;
    owed.push_back(Owed::Answer);
    if (daemon.write(write_line(item))) return true;
    // The connection broke: the input thread finds that out too, and gives the stream up.
    owed.pop_back();
    return false;
  }

  req::Write write_line(const control::Write& item) {
    // 0 is an input without a number, left out of the line.
    const auto number = item.input != 0 ? std::optional<std::uint64_t>(item.input) : std::nullopt;
    return req::Write{session(), item.data, item.from, number};
  }

  // One input item, waited for briefly; false ends the stream.
  bool carry_input() {
    auto next = controls.receive_until(Clock::now() + kInputWait);
    if (next.status == remote_wire::ReceiveStatus::Closed) return false;
    if (next.status == remote_wire::ReceiveStatus::Timeout) return true;
    bool written = true;
    std::visit(
        [&](auto& item) {
          using T = std::decay_t<decltype(item)>;
          if constexpr (std::is_same_v<T, control::Write>) {
            written = write_request(write_line(item));
          } else if constexpr (std::is_same_v<T, control::Resize>) {
            written = write_request(req::Resize{session(), item.cols, item.rows});
          } else if constexpr (std::is_same_v<T, control::Kill>) {
            written = write_request(req::Kill{session()});
          } else if constexpr (std::is_same_v<T, control::Acknowledge>) {
            written = write_request(req::Acknowledge{session(), item.seq});
          }
        },
        *next.item);
    if (lane) lane->taken();
    if (!written) give_up(link(), channel);
    return written;
  }

  void carry_all_input() {
    while (!output_ended.load() && carry_input()) {
    }
    input_ended.store(true);
  }

  // One daemon message, waited for briefly; false ends the stream.
  bool carry_output(bool& reattached) {
    auto received = daemon.receive(kDaemonWait);
    if (std::holds_alternative<client::MessageChannel::TimedOut>(received)) return true;
    auto* message = std::get_if<pty_daemon::Message>(&received);
    if (message == nullptr) {
      give_up(link(), channel);
      return false;
    }
    return std::visit(
        [&](auto& m) -> bool {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, msg::Error>) {
            if (m.message == kFellBehind) {
              give_up(link(), channel);
              return false;
            }
            // A refused write, resize or kill is that request's own failure.
            if (answered(true) != Owed::Attach) return true;
            // The attach was refused: a whole screen instead.
            if (!reattached) {
              reattached = true;
              if (write_attach(req::Attach{session()})) return true;
            }
            send_terminal_error(link(), channel, session(), m.message);
            return false;
          } else if constexpr (std::is_same_v<T, msg::Snapshot>) {
            return send(wire::event::TerminalSnapshot{session(), std::move(m.data), m.last_seq, m.pid,
                                                      m.start_offset, m.end_offset, m.gap});
          } else if constexpr (std::is_same_v<T, msg::Output>) {
            return send(wire::event::TerminalOutput{session(), m.seq, std::move(m.data)});
          } else if constexpr (std::is_same_v<T, msg::Exit>) {
            if (flush_hook_queue(queue, link(), channel, session())) {
              (void)send(wire::event::TerminalExit{session(), m.code});
            } else {
              give_up(link(), channel);
            }
            return false;
          } else if constexpr (std::is_same_v<T, msg::Events>) {
            (void)answered(false);
            if (replay_pending_hooks(m.events, link(), channel, session(), context.daemon_folder)) return true;
            release_channel(link(), channel);
            return false;
          } else {
            if constexpr (std::is_same_v<T, msg::Ok>) (void)answered(false);
            return true;
          }
        },
        *message);
  }
};

}  // namespace

void hook_bridge_thread(ControlReceiver controls, wire::message::TerminalAttach attach, StreamContext context,
                        std::uint32_t channel, std::shared_ptr<InputLane> lane) {
  Link& link = context.link;
  const std::string& session = attach.session;
  std::optional<DaemonSide> daemon;
  if (auto connected = DaemonSide::connect(context.daemon_folder)) {
    daemon.emplace(std::move(*connected));
  } else {
    send_terminal_error(link, channel, session, "no session " + session + ": " + connected.error());
    release_channel(link, channel);
    return;
  }

  auto queue = std::make_shared<HookQueue>();
  auto sink = std::make_shared<QueueSink>(queue);
  context.hub.register_stream(session, channel, sink);

  Stream stream{controls, attach, context, channel, *daemon, *queue, lane.get()};
  bool attached = stream.take_kept_hooks();
  if (attached && attach.cols != 0 && attach.rows != 0) {
    (void)stream.write_request(req::Resize{session, attach.cols, attach.rows});
  }
  if (attached && !stream.write_attach(req::AttachAfter{session, attach.after_seq})) {
    give_up(link, channel);
    attached = false;
  }
  bool reattached = false;
  if (attached) {
    std::jthread input([&stream] { stream.carry_all_input(); });
    if (lane) lane->open([&stream](const control::Write& item) { return stream.write_now(item); });
    while (!stream.input_ended.load()) {
      if (!channel_open(link, channel)) break;
      if (!flush_hook_queue(*queue, link, channel, session)) {
        give_up(link, channel);
        break;
      }
      if (!stream.carry_output(reattached)) break;
    }
    stream.output_ended.store(true);
    if (lane) lane->close();
  }

  context.hub.unregister_stream(session, channel, sink);
  for (const auto& report : queue->shut()) {
    if (!return_hook_to_daemon(context.daemon_folder, session, report)) {
      std::fputs("Could not return a pending hook to the terminal daemon\n", stderr);
    }
  }
  daemon.reset();  // shuts the daemon connection down (and ends an older daemon's reader)
  release_channel(link, channel);
}

}  // namespace tarn_server::hook_bridge
