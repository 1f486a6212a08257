#include "terminal/remote_pty.hpp"

#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <variant>

#include "core/log.hpp"
#include "core/thread_name.hpp"
#include "remote/link_streams.hpp"
#include "terminal/screen_reset.hpp"

namespace tarn::terminal::remote_pty {
namespace {

namespace wire = remote_wire;
namespace sc = remote::server_connection;
constexpr std::string_view kLogTarget = "tarn_ide_lib::terminal::remote_pty";

bool stopping(const RemoteSession& session) { return session.host->closing || session.released; }

void end_without_code(RemoteSession& session, ChannelSender<std::optional<std::int32_t>>& exit) {
  {
    std::lock_guard lock(session.mutex);
    sc::detach_link(session);
  }
  session.ended = true;
  (void)exit.send(std::nullopt);
}

std::uint32_t last_seq(RemoteSession& session) {
  std::lock_guard lock(session.mutex);
  return session.last_seq;
}

// A snapshot through `seq` was taken in, which ends `end` bytes into the output.
void took_snapshot(RemoteSession& session, std::uint32_t seq, std::optional<std::uint64_t> end) {
  std::lock_guard lock(session.mutex);
  session.last_seq = seq;
  session.offset = end;
}

// Output chunk `seq` of `bytes` bytes was taken in.
void took_output(RemoteSession& session, std::uint32_t seq, std::size_t bytes) {
  std::lock_guard lock(session.mutex);
  session.last_seq = seq;
  if (session.offset) *session.offset += bytes;
}

// The bytes of output between what the session took in and where `snapshot`
// starts; none when either is not known.
std::optional<std::uint64_t> missed_before(RemoteSession& session, const wire::event::TerminalSnapshot& snapshot) {
  std::lock_guard lock(session.mutex);
  return missed_bytes(session.offset, snapshot.start_offset);
}

// Output chunks taken before the host is told.
constexpr std::uint32_t kAckEvery = 16;

// What one attachment ended with.
enum class Attached { Detach, Ended };

class NoHost final : public remote::RemoteTerminalHost {
 public:
  std::expected<std::shared_ptr<remote::RemotePtySession>, std::string> spawn_session_reader(
      std::shared_ptr<sc::ConnectionSlot>, const std::string&, remote::PtySize) override {
    return std::unexpected(std::string("no terminal host"));
  }
  void store_size(const std::string&, remote::PtySize) override {}
};

class RemoteHandles final : public PtyHandles {
 public:
  RemoteHandles(std::shared_ptr<RemoteSession> session, std::shared_ptr<remote::RemoteTerminalHost> host)
      : session_(std::move(session)), host_(host ? std::move(host) : std::make_shared<NoHost>()) {}

  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    while (at_ >= chunk_.size()) {
      auto next = session_->output.receive();
      if (!next) return 0;
      chunk_ = std::move(*next);
      at_ = 0;
    }
    const std::size_t count = std::min(buffer.size(), chunk_.size() - at_);
    std::memcpy(buffer.data(), chunk_.data() + at_, count);
    at_ += count;
    return count;
  }
  std::expected<void, std::string> write(std::string_view bytes) override {
    return sc::remote_session_write(*session_, bytes);
  }
  std::expected<void, std::string> resize(std::uint16_t rows, std::uint16_t cols) override {
    sc::resize_remote_pty(*session_, remote::PtySize{cols, rows}, *host_);
    return {};
  }
  std::expected<void, std::string> kill() override {
    sc::remote_session_kill(*session_);
    return {};
  }
  std::expected<std::int32_t, std::string> wait() override {
    auto code = session_->exit.receive();
    if (!code || !*code) return std::unexpected(std::string("the remote terminal ended without an exit code"));
    return **code;
  }
  void release() override { session_->released = true; }
  std::optional<std::uint32_t> pid() const override { return session_->pid; }
  bool daemon_backed() const override { return true; }
  bool remote() const override { return true; }
  bool end_unreported() const override { return stopping(*session_); }

 private:
  std::shared_ptr<RemoteSession> session_;
  std::shared_ptr<remote::RemoteTerminalHost> host_;
  std::string chunk_;
  std::size_t at_ = 0;
};

// Takes the events of one attachment until it ends.
Attached take_events(RemoteSession& session, const std::shared_ptr<sc::Link>& link, std::uint32_t channel,
                     ChannelReceiver<wire::Message>& events, ChannelSender<std::string>& output,
                     ChannelSender<std::optional<std::int32_t>>& exit, const ReaderContext& context, bool& credit) {
  const auto end_stream = [&] {
    (void)sc::abort_stream(*link, channel);
    credit = false;
  };
  // Output waits here while the terminal's page is far behind (the session
  // waits for its page), and with it the credit that lets the host go on:
  // the host keeps what the desktop has not taken. The attach told the host
  // what was taken before.
  std::uint32_t acked = last_seq(session);
  for (;;) {
    auto got = events.receive_until(sc::Clock::now() + context.wait);
    if (got.status == remote::ReceiveStatus::Timeout) {
      if (stopping(session)) return Attached::Detach;
      continue;
    }
    if (got.status == remote::ReceiveStatus::Closed) return Attached::Detach;
    auto* event = std::get_if<wire::ServerEvent>(&*got.item);
    if (event != nullptr) {
      if (const auto* snapshot = std::get_if<wire::event::TerminalSnapshot>(event)) {
        const std::uint32_t seen = last_seq(session);
        if (snapshot->gap && snapshot->last_seq > seen) {
          // The host's spool dropped what came next: the screen goes on, says
          // how much is missing, and the chunks the host still kept follow.
          const std::optional<std::uint64_t> dropped = missed_before(session, *snapshot);
          if (dropped != std::uint64_t{0}) {
            std::string line = dropped_output_line(dropped);
            if (!session.line_start && !line.starts_with("\r\n")) line.insert(0, "\r\n");
            const std::size_t size = line.size();
            if (!output.send(std::move(line), size)) {
              end_stream();
              end_without_code(session, exit);
              return Attached::Ended;
            }
            session.line_start = true;
          }
          took_snapshot(session, snapshot->last_seq, snapshot->end_offset);
          if (dropped != std::uint64_t{0} && context.output_dropped) context.output_dropped(session.id, dropped);
        } else if (snapshot->last_seq > seen) {
          // Output was shown before and the host no longer has all that came
          // since: the screen starts over from the host's copy, and says what is missing.
          const std::optional<std::uint64_t> dropped = missed_before(session, *snapshot);
          std::string chunk = seen != 0 ? reset_to_snapshot(snapshot->data, dropped) : snapshot->data;
          const std::size_t size = chunk.size();
          const bool ends_line = size == 0 ? session.line_start : chunk.ends_with('\n');
          if (!output.send(std::move(chunk), size)) {
            end_stream();
            end_without_code(session, exit);
            return Attached::Ended;
          }
          took_snapshot(session, snapshot->last_seq, snapshot->end_offset);
          session.line_start = ends_line;
          if (seen != 0 && dropped != std::uint64_t{0} && context.output_dropped) {
            context.output_dropped(session.id, dropped);
          }
        } else if (snapshot->last_seq == seen) {
          // Nothing new, but where the output stands: a terminal attached
          // before it printed counts its bytes from here, so a later gap
          // can say how many went.
          took_snapshot(session, seen, snapshot->end_offset);
        }
      } else if (const auto* piece = std::get_if<wire::event::TerminalOutput>(event)) {
        const std::uint32_t seen = last_seq(session);
        const std::uint32_t expected = seen == UINT32_MAX ? seen : seen + 1;
        if (piece->seq > expected) {
          tarn_core::log::warn(kLogTarget, "remote terminal output skipped a sequence; requesting replay");
          return Attached::Detach;
        }
        if (piece->seq > seen) {
          if (!output.send(piece->data, piece->data.size())) {
            end_stream();
            end_without_code(session, exit);
            return Attached::Ended;
          }
          took_output(session, piece->seq, piece->data.size());
          if (!piece->data.empty()) session.line_start = piece->data.ends_with('\n');
        }
      } else if (const auto* ended = std::get_if<wire::event::TerminalExit>(event)) {
        end_stream();
        session.ended = true;
        (void)exit.send(ended->code);
        return Attached::Ended;
      } else if (std::holds_alternative<wire::event::TerminalError>(*event)) {
        end_stream();
        session.ended = true;
        (void)exit.send(std::nullopt);
        return Attached::Ended;
      } else if (auto* hook = std::get_if<wire::event::AgentHook>(event)) {
        if (hook->session == session.id && context.hub) {
          // The hub's socket takes no larger body, and the agent monitor
          // queues what it is given without a bound.
          if (tarn_core::json::write(hook->report.payload).size() > sc::kMaxToolArgumentBytes) {
            tarn_core::log::warn(kLogTarget, "dropped an agent hook from the host larger than 1 MiB");
          } else {
            (void)context.hub->route_hook_request(session.id,
                                                  {hook->report.harness, std::move(hook->report.payload)});
          }
        }
      } else if (auto* tool = std::get_if<wire::event::AgentTool>(event)) {
        if (tool->session == session.id) {
          sc::start_agent_tool({std::move(tool->tool), session.id, std::move(tool->arguments), tool->id, channel},
                               context.tools ? context.tools() : nullptr, link, session.tool_calls);
        }
      }
    }
    if (credit && !sc::send_stream_credit(*link, channel)) end_stream();
    // Every few chunks the host hears what was taken, and lets go of it.
    if (const std::uint32_t taken = last_seq(session); credit && taken >= acked + kAckEvery) {
      if (sc::send_terminal_ack(*link, channel, taken)) {
        acked = taken;
      } else {
        end_stream();
      }
    }
  }
}

// Waits `most` between attempts to attach, less when input is typed meanwhile.
void pause(RemoteSession& session, std::chrono::milliseconds most) {
  std::unique_lock lock(session.mutex);
  session.typed.wait_for(lock, most, [&] { return session.typed_while_detached; });
}

// True once for input typed while detached: the attempt it asks for goes past the link's backoff.
bool take_typed(RemoteSession& session) {
  std::lock_guard lock(session.mutex);
  return std::exchange(session.typed_while_detached, false);
}

}  // namespace

void pump_remote_output(RemoteSession& session, ChannelSender<std::string> output,
                        ChannelSender<std::optional<std::int32_t>> exit, const ReaderContext& context) {
  for (;;) {
    if (stopping(session)) return end_without_code(session, exit);
    auto link = sc::connection_for_host(*session.host, take_typed(session));
    if (!link) {
      pause(session, context.retry);
      continue;
    }
    auto events = remote::make_channel<wire::Message>(kStreamEvents, sc::kStreamQueueBytes);
    auto channel = sc::register_stream(**link, std::move(events.first), nullptr, sc::QueueMode::Strict);
    if (!channel) {
      pause(session, context.retry);
      continue;
    }
    bool attached = false;
    {
      // The attach goes out under the lock, so input typed meanwhile follows it.
      std::lock_guard lock(session.mutex);
      session.link = *link;
      session.stream = *channel;
      attached = static_cast<bool>(sc::send_on_channel(
          **link, *channel,
          wire::Message{wire::message::TerminalAttach{session.id, session.last_seq, session.size.cols,
                                                      session.size.rows}}));
      if (attached) {
        sc::flush_pending_input(session);
        if (session.kill_requested) {
          (void)sc::send_on_channel(**link, *channel, wire::Message{wire::message::TerminalKill{}});
        }
      } else {
        sc::unregister_stream(**link, *channel);
        sc::detach_link(session);
      }
    }
    if (!attached) {
      pause(session, context.retry);
      continue;
    }
    bool credit = true;
    if (take_events(session, *link, *channel, events.second, output, exit, context, credit) == Attached::Ended) {
      return;
    }
    if (credit) (void)sc::abort_stream(**link, *channel);
    {
      std::lock_guard lock(session.mutex);
      sc::detach_link(session);
    }
    if (stopping(session)) return end_without_code(session, exit);
    // A link that ended is replaced at once; a live one that ended the stream is given a pause.
    if (sc::link_alive(**link)) pause(session, context.retry);
  }
}

std::expected<std::shared_ptr<RemoteSession>, std::string> spawn_session_reader(
    std::shared_ptr<remote::server_connection::ConnectionSlot> slot, const std::string& id, remote::PtySize size,
    std::optional<std::uint32_t> pid, ReaderContext context) {
  auto session = std::make_shared<RemoteSession>(id, std::move(slot), size);
  session->pid = pid;
  auto output = remote::make_channel<std::string>(kOutputChunks, kOutputBytes);
  auto exit = remote::make_channel<std::optional<std::int32_t>>(1);
  session->output = std::move(output.second);
  session->exit = std::move(exit.second);
  try {
    std::thread reader([session, out = std::move(output.first), done = std::move(exit.first),
                        context = std::move(context)]() mutable {
      pump_remote_output(*session, std::move(out), std::move(done), context);
    });
    tarn_core::name_thread(reader.native_handle(), "remote-pty-" + id);
    reader.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return session;
}

namespace {
class ReaderHost final : public remote::RemoteTerminalHost {
 public:
  explicit ReaderHost(ReaderContext context) : context_(std::move(context)) {}
  std::expected<std::shared_ptr<remote::RemotePtySession>, std::string> spawn_session_reader(
      std::shared_ptr<sc::ConnectionSlot> slot, const std::string& session, remote::PtySize size) override {
    auto spawned = remote_pty::spawn_session_reader(std::move(slot), session, size, std::nullopt, context_);
    if (!spawned) return std::unexpected(std::move(spawned.error()));
    return std::shared_ptr<remote::RemotePtySession>(std::move(*spawned));
  }
  // The session keeps its own size.
  void store_size(const std::string&, remote::PtySize) override {}

 private:
  ReaderContext context_;
};
}  // namespace

std::shared_ptr<remote::RemoteTerminalHost> make_terminal_host(ReaderContext context) {
  return std::make_shared<ReaderHost>(std::move(context));
}

std::unique_ptr<PtyHandles> remote_handles(std::shared_ptr<RemoteSession> session,
                                           std::shared_ptr<remote::RemoteTerminalHost> host) {
  return std::make_unique<RemoteHandles>(std::move(session), std::move(host));
}

}  // namespace tarn::terminal::remote_pty
