#include "terminal/daemon_pty.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "pty_daemon/pty_input.hpp"
#include "pty_daemon/utf8_stream_decoder.hpp"
#include "terminal/screen_reset.hpp"

namespace tarn::terminal::daemon_host {
namespace {

namespace client = pty_daemon::client;
namespace request = pty_daemon::request;
namespace message = pty_daemon::message;

// The daemon's answer to one request: success, or its error text.
using Answer = std::expected<void, std::string>;

struct Reply {
  std::optional<Answer> answer;  // under the link's mutex
};

// The session's connection: the pump swaps in a new one when it attaches again.
struct Link {
  std::mutex mutex;
  std::condition_variable answered;
  client::Stream stream;
  bool released = false;
  // The requests on `stream` still owed an "ok" or "error", oldest first: the
  // daemon answers a connection's requests in the order they came. An empty
  // entry is a request nobody waits on; its answer only keeps the count.
  std::deque<std::shared_ptr<Reply>> unanswered;
  std::optional<std::string> closed;  // no answer comes any more, and why
};

constexpr std::string_view kConnectionLost = "the connection to the terminal daemon was lost";

// With the link's mutex held: the requests still owed an answer get `answer` instead.
void settle_unanswered(Link& link, const Answer& answer) {
  for (const auto& reply : link.unanswered) {
    if (reply) reply->answer = answer;
  }
  link.unanswered.clear();
  link.answered.notify_all();
}

// The rows a view of the session keeps: its scrollback and the screen's
// rows, which the handles' resizes keep current.
struct ViewReach {
  ScrollbackRows scrollback;
  std::atomic<std::uint16_t> rows{0};

  std::uint64_t total() const {
    if (!scrollback) return UINT64_MAX;
    return scrollback() + rows.load();
  }
};

// The pump's output and exit, handed to the reader and the waiter.
struct PumpState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<NumberedOutput> output;
  bool output_ended = false;
  bool exited = false;
  std::optional<std::int32_t> code;
};

struct SnapshotFailure {
  std::string text;
  bool from_daemon = false;  // the daemon's own error answer, not a lost connection
};

// The session's replay through chunk `through`, on a connection of its own:
// the session's carries live output to the pump.
std::expected<Replay, SnapshotFailure> ask_snapshot_through(const std::filesystem::path& folder,
                                                                 const std::string& id, std::uint32_t through) {
  auto connection = open_connection(folder);
  if (!connection) return std::unexpected(SnapshotFailure{connection.error()});
  if (auto sent = client::send_request(*connection, request::SnapshotThrough{id, through}); !sent) {
    return std::unexpected(SnapshotFailure{sent.error().message});
  }
  auto received = client::read_reply(*connection, kSessionReplyWait);
  auto* answer = std::get_if<pty_daemon::Message>(&received);
  if (answer == nullptr) return std::unexpected(SnapshotFailure{no_answer_text(received)});
  if (auto* error = std::get_if<message::Error>(answer)) return std::unexpected(SnapshotFailure{error->message, true});
  auto* snapshot = std::get_if<message::Snapshot>(answer);
  if (snapshot == nullptr) {
    return std::unexpected(SnapshotFailure{fmt::format("the daemon answered {}", pty_daemon::debug_text(*answer))});
  }
  std::optional<std::uint64_t> kept;
  if (snapshot->start_offset && snapshot->end_offset && *snapshot->end_offset >= *snapshot->start_offset) {
    kept = *snapshot->end_offset - *snapshot->start_offset;
  }
  return Replay{std::move(snapshot->data), kept};
}

class DaemonPty final : public PtyHandles {
 public:
  DaemonPty(std::string id, std::filesystem::path folder, std::shared_ptr<Link> link,
            std::optional<std::uint32_t> pid, std::shared_ptr<PumpState> pump, std::shared_ptr<ViewReach> reach,
            bool numbered)
      : id_(std::move(id)),
        folder_(std::move(folder)),
        link_(std::move(link)),
        pid_(pid),
        pump_(std::move(pump)),
        reach_(std::move(reach)),
        numbered_(numbered) {}

  ~DaemonPty() override { release(); }

  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    std::unique_lock lock(pump_->mutex);
    if (current_.size() == position_) {
      pump_->changed.wait(lock, [&] { return !pump_->output.empty() || pump_->output_ended; });
      if (pump_->output.empty()) return 0;
      current_ = std::move(pump_->output.front().data);
      pump_->output.pop_front();
      position_ = 0;
    }
    const std::size_t n = std::min(buffer.size(), current_.size() - position_);
    std::copy_n(current_.data() + position_, n, buffer.data());
    position_ += n;
    return n;
  }

  std::expected<std::optional<NumberedOutput>, std::string> read_numbered() override {
    std::unique_lock lock(pump_->mutex);
    pump_->changed.wait(lock, [&] { return !pump_->output.empty() || pump_->output_ended; });
    if (pump_->output.empty()) return std::nullopt;
    NumberedOutput next = std::move(pump_->output.front());
    pump_->output.pop_front();
    return next;
  }

  std::expected<Replay, std::string> snapshot_through(std::uint32_t through) override {
    auto got = ask_snapshot_through(folder_, id_, through);
    if (!got) return std::unexpected(std::move(got.error().text));
    return std::move(*got);
  }

  std::expected<void, std::string> write(std::string_view bytes) override {
    const auto valid = pty_daemon::utf8::validate(bytes);
    if (valid.valid_prefix != bytes.size()) {
      return std::unexpected(fmt::format("invalid utf-8 sequence of {} bytes from index {}",
                                         std::max<std::size_t>(valid.error_length, 1), valid.valid_prefix));
    }
    // In pieces, each sent once the one before was taken: what waits in the
    // daemon stays bounded however long the input, and a piece it has no room
    // for yet is sent again (the daemon paces that) until the program reads
    // it or the daemon gives up on the program. An empty write still goes
    // out: it wakes a hibernated session.
    do {
      const std::string_view piece = bytes.substr(0, pty_daemon::input_piece(bytes));
      while (true) {
        auto taken = ask(request::Write{id_, std::string(piece)});
        if (taken) break;
        if (taken.error() != pty_daemon::kInputBusy) return taken;
      }
      bytes.remove_prefix(piece.size());
    } while (!bytes.empty());
    return {};
  }

  std::expected<void, std::string> resize(std::uint16_t rows, std::uint16_t cols) override {
    reach_->rows.store(rows);
    return send(request::Resize{id_, cols, rows});
  }

  std::expected<void, std::string> kill() override { return send(request::Kill{id_}); }

  std::expected<std::int32_t, std::string> wait() override {
    std::unique_lock lock(pump_->mutex);
    pump_->changed.wait(lock, [&] { return pump_->exited; });
    if (!pump_->code) return std::unexpected(std::string("the daemon ended the session without an exit code"));
    return *pump_->code > 0 ? *pump_->code : 0;
  }

  void release() override {
    // Closing our side ends the connection's reader and so the pump; the
    // daemon keeps the session.
    std::lock_guard lock(link_->mutex);
    link_->released = true;
    if (link_->stream) ::shutdown(link_->stream->fd(), SHUT_RDWR);
  }

  std::optional<std::uint32_t> pid() const override { return pid_; }
  bool daemon_backed() const override { return true; }
  bool numbered() const override { return numbered_; }

 private:
  // Sends `r` without waiting for its answer; a refusal is only logged.
  std::expected<void, std::string> send(const pty_daemon::Request& r) {
    std::lock_guard lock(link_->mutex);
    auto sent = client::write_request(link_->stream, r);
    if (!sent) return std::unexpected(sent.error().message);
    if (!link_->closed) link_->unanswered.push_back(nullptr);
    return {};
  }

  // Sends `r` and waits for the daemon's answer to it.
  Answer ask(const pty_daemon::Request& r) {
    std::unique_lock lock(link_->mutex);
    if (link_->closed) return std::unexpected(*link_->closed);
    if (auto sent = client::write_request(link_->stream, r); !sent) return std::unexpected(sent.error().message);
    auto reply = std::make_shared<Reply>();
    link_->unanswered.push_back(reply);
    if (!link_->answered.wait_for(lock, kSessionReplyWait, [&] { return reply->answer.has_value(); })) {
      return std::unexpected(no_answer_text(client::MessageChannel::TimedOut{}));
    }
    return std::move(*reply->answer);
  }

  std::string id_;
  std::filesystem::path folder_;
  std::shared_ptr<Link> link_;
  std::optional<std::uint32_t> pid_;
  std::shared_ptr<PumpState> pump_;
  std::shared_ptr<ViewReach> reach_;
  const bool numbered_;
  std::string current_;  // reader side only
  std::size_t position_ = 0;
};

// Whether the daemon knows snapshotThrough (one started by an older desktop
// may not): asked for a chunk that cannot exist yet, it answers with an error
// of its own rather than one for a line it cannot read.
bool answers_snapshot_through(const std::filesystem::path& folder, const std::string& id) {
  auto got = ask_snapshot_through(folder, id, UINT32_MAX);
  return got || (got.error().from_daemon && !got.error().text.starts_with("not a request"));
}

constexpr std::string_view kLogTarget = "tarn_ide_lib::terminal::daemon_pty";
constexpr int kReattachTries = 5;
constexpr auto kReattachPause = std::chrono::milliseconds(100);

// A new connection attached after `last_seq` (a plain attach when nothing came
// yet); it becomes the link's stream. None when the daemon cannot be reached.
std::optional<client::MessageReceiver> attach_again(const std::filesystem::path& folder, const std::string& id,
                                                    std::optional<std::uint32_t> last_seq, Link& link) {
  for (int attempt = 0; attempt < kReattachTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kReattachPause);
    {
      std::lock_guard lock(link.mutex);
      if (link.released) return std::nullopt;
    }
    auto connection = open_connection(folder);
    if (!connection) continue;
    const pty_daemon::Request attach = last_seq ? pty_daemon::Request(request::AttachAfter{id, *last_seq})
                                                : pty_daemon::Request(request::Attach{id});
    if (!client::send_request(*connection, attach)) continue;
    std::lock_guard lock(link.mutex);
    if (link.released) return std::nullopt;
    // The old connection's answers are gone with it: whether those requests
    // were carried out is not known.
    settle_unanswered(link, std::unexpected(std::string(kConnectionLost)));
    link.stream = std::move(connection->stream);
    return std::move(connection->messages);
  }
  return std::nullopt;
}

// `offset`: where the output taken in ends, in bytes of the session's output
// as the daemon counts them (none from a daemon that does not count).
void pump_messages(client::MessageReceiver messages, std::shared_ptr<PumpState> pump, std::shared_ptr<Link> link,
                   std::shared_ptr<const ViewReach> reach, std::filesystem::path folder, std::string id,
                   std::optional<std::uint32_t> last_seq, std::optional<std::uint64_t> offset) {
  std::optional<std::int32_t> code;
  bool exited = false;
  int attaches_left = kReattachTries;  // in a row, without output in between
  // The daemon tells of the program's end on another thread than the one
  // answering this connection: the answer to the input that ended it may
  // come after the exit, and is still that input's true answer.
  const auto owed = [&link] {
    std::lock_guard lock(link->mutex);
    return !link->unanswered.empty();
  };
  while (!exited || owed()) {
    auto received = messages.receive(exited ? std::chrono::nanoseconds(kSessionReplyWait) : std::chrono::hours(24));
    if (std::holds_alternative<client::MessageChannel::TimedOut>(received)) {
      if (exited) break;
      continue;
    }
    auto* got = std::get_if<pty_daemon::Message>(&received);
    const auto* error = got ? std::get_if<message::Error>(got) : nullptr;
    if ((error && error->message != pty_daemon::kFellBehind) || (got && std::holds_alternative<message::Ok>(*got))) {
      // The answer to the oldest request still owed one: the session goes on.
      // (A failed attach on a new connection answers "no session" too, as
      // every request after it does: the answers stay true, one ahead.)
      std::shared_ptr<Reply> reply;
      {
        std::lock_guard lock(link->mutex);
        if (!link->unanswered.empty()) {
          reply = std::move(link->unanswered.front());
          link->unanswered.pop_front();
        }
        if (reply) {
          if (error) {
            reply->answer.emplace(std::unexpect, error->message);
          } else {
            reply->answer.emplace();
          }
          link->answered.notify_all();
        }
      }
      if (error && !reply) {
        tarn_core::log::warn(kLogTarget, "the terminal daemon refused a request for session {}: {}", id,
                             error->message);
      }
      continue;
    }
    const bool cut = got == nullptr || error != nullptr;
    if (cut && exited) break;
    if (cut) {
      // The daemon cut us (we fell behind) or the connection dropped: the
      // session may still run there, so attach again after what we have.
      if (attaches_left-- == 0) break;
      auto again = attach_again(folder, id, last_seq, *link);
      if (!again) break;
      messages = std::move(*again);
      continue;
    }
    if (auto* output = std::get_if<message::Output>(got)) {
      if (last_seq && output->seq <= *last_seq) continue;  // already had it
      last_seq = output->seq;
      if (offset) *offset += output->data.size();
      attaches_left = kReattachTries;
      std::lock_guard lock(pump->mutex);
      pump->output.push_back({std::move(output->data), output->seq});
      pump->changed.notify_all();
    } else if (auto* snapshot = std::get_if<message::Snapshot>(got)) {
      // The missed output was no longer kept: the screen starts over from
      // the daemon's copy, and says how much it missed, unless the copy
      // alone fills all a view keeps, which the missed output had left.
      const auto missed =
          missed_within_reach(missed_bytes(offset, snapshot->start_offset), snapshot->data, reach->total());
      std::string screen = reset_to_snapshot(snapshot->data, missed);
      last_seq = snapshot->last_seq;
      offset = snapshot->end_offset;
      attaches_left = kReattachTries;
      std::lock_guard lock(pump->mutex);
      pump->output.push_back({std::move(screen), snapshot->last_seq});
      pump->changed.notify_all();
    } else if (auto* exit = std::get_if<message::Exit>(got)) {
      code = exit->code;
      exited = true;
    }
  }
  {
    std::lock_guard lock(link->mutex);
    link->closed = exited ? std::string("the session has ended") : std::string(kConnectionLost);
    settle_unanswered(*link, std::unexpected(*link->closed));
  }
  std::lock_guard lock(pump->mutex);
  pump->code = code;
  pump->exited = true;
  pump->output_ended = true;
  pump->changed.notify_all();
}

}  // namespace

std::string no_answer_text(const client::MessageChannel::Received& received) {
  const bool timed_out = std::holds_alternative<client::MessageChannel::TimedOut>(received);
  return fmt::format("the daemon did not answer: {}",
                     timed_out ? "timed out waiting on channel" : "channel is empty and sending half is closed");
}

std::expected<client::DaemonConnection, std::string> open_connection(const std::filesystem::path& folder,
                                                                     std::chrono::nanoseconds limit) {
  // Bounded: a daemon that accepts but never greets must not hang the caller.
  auto stream = client::connect_within(folder, limit);
  if (!stream) return std::unexpected(stream.error().message);
  client::MessageReceiver messages = client::spawn_reader(*stream);
  return client::DaemonConnection{std::move(messages), std::move(*stream)};
}

std::expected<std::unique_ptr<PtyHandles>, std::string> create_daemon_pty(const std::filesystem::path& folder,
                                                                          const std::string& id,
                                                                          const LaunchSpec& spec,
                                                                          ScrollbackRows scrollback) {
  auto connection = open_connection(folder);
  if (!connection) return std::unexpected(connection.error());
  request::Create create;
  create.id = id;
  create.cwd = spec.folder;
  create.program = spec.shell.program;
  create.args = spec.shell.args;
  create.env = {{"COLORTERM", "truecolor"}, {"TERM_PROGRAM", "tarn-ide"}};
  create.env.insert(create.env.end(), spec.env.begin(), spec.env.end());
  create.cols = spec.cols;
  create.rows = spec.rows;
  if (auto sent = client::send_request(*connection, create); !sent) return std::unexpected(sent.error().message);
  auto received = client::read_reply(*connection, kSessionReplyWait);
  auto* answer = std::get_if<pty_daemon::Message>(&received);
  if (answer == nullptr) return std::unexpected(no_answer_text(received));
  if (auto* error = std::get_if<message::Error>(answer)) return std::unexpected(error->message);
  if (!std::holds_alternative<message::Created>(*answer)) {
    return std::unexpected(fmt::format("the daemon answered {}", pty_daemon::debug_text(*answer)));
  }
  return attach_daemon_pty(std::move(*connection), folder, id, spec.cols, spec.rows, std::move(scrollback));
}

std::expected<std::unique_ptr<PtyHandles>, std::string> attach_daemon_pty(client::DaemonConnection connection,
                                                                          const std::filesystem::path& folder,
                                                                          const std::string& id, std::uint16_t,
                                                                          std::uint16_t rows, ScrollbackRows scrollback) {
  if (auto sent = client::send_request(connection, request::Attach{id}); !sent) {
    return std::unexpected(sent.error().message);
  }
  std::optional<message::Snapshot> snapshot;
  while (!snapshot) {
    auto received = client::read_reply(connection, kSessionReplyWait);
    auto* answer = std::get_if<pty_daemon::Message>(&received);
    if (answer == nullptr) return std::unexpected(no_answer_text(received));
    if (auto* error = std::get_if<message::Error>(answer)) return std::unexpected(error->message);
    if (auto* got = std::get_if<message::Snapshot>(answer)) snapshot = std::move(*got);
  }
  auto pump = std::make_shared<PumpState>();
  if (!snapshot->data.empty()) pump->output.push_back({std::move(snapshot->data), snapshot->last_seq});
  auto link = std::make_shared<Link>();
  link->stream = std::move(connection.stream);
  auto reach = std::make_shared<ViewReach>();
  reach->scrollback = std::move(scrollback);
  reach->rows.store(rows);
  try {
    const std::optional<std::uint32_t> seen =
        snapshot->last_seq > 0 ? std::optional<std::uint32_t>(snapshot->last_seq) : std::nullopt;
    std::thread(pump_messages, std::move(connection.messages), pump, link, reach, folder, id, seen,
                snapshot->end_offset)
        .detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  const bool numbered = answers_snapshot_through(folder, id);
  return std::make_unique<DaemonPty>(id, folder, std::move(link), snapshot->pid, std::move(pump), std::move(reach),
                                     numbered);
}

}  // namespace tarn::terminal::daemon_host
