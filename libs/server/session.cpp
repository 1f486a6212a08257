#include "server/session.hpp"

#include <list>
#include <memory>
#include <map>
#include <thread>

#include "server/channel_control.hpp"
#include "server/host_services.hpp"
#include "server/request_handler.hpp"

namespace tarn_server {
namespace wire = remote_wire;
namespace msg = remote_wire::message;

namespace {

wire::LinkError invalid_frame() { return wire::LinkError{wire::LinkError::Kind::InvalidFrame, {}, 0}; }

// The count `request` runs among: terminals' starts and ends have their own.
std::atomic<std::uint64_t>& running_count(Session& session, const wire::Request& request) {
  return wire::starts_or_ends_terminal(request) ? session.terminal_running : session.running;
}

// The session's threads; finished ones are joined as new ones start, the rest at the end.
class ThreadScope {
 public:
  template <typename F>
  void spawn(F body) {
    prune();
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([body = std::move(body), done]() mutable {
                          body();
                          done->store(true);
                        }),
                        done});
  }
  void join_all() {
    for (auto& entry : threads_) entry.thread.join();
    threads_.clear();
  }
  ~ThreadScope() { join_all(); }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void prune() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::list<Entry> threads_;
};

class Loop {
 public:
  explicit Loop(Session& session) : session_(session) {}

  std::expected<void, wire::LinkError> run() {
    auto result = turns();
    shut_down();
    scope_.join_all();
    return result;
  }

 private:
  std::expected<void, wire::LinkError> turns() {
    std::uint64_t previous_ack = 0;
    while (true) {
      auto frame = wire::read_frame(session_.input);
      if (!frame) return std::unexpected(frame.error());
      if (!*frame) return {};
      auto held = session_.link.lock();
      LinkState& state = session_.link.state();
      if ((*frame)->seq != state.last_received + 1 || (*frame)->ack < previous_ack || (*frame)->ack > state.last_sent) {
        return std::unexpected(invalid_frame());
      }
      state.last_received = (*frame)->seq;
      while (!state.unacked.empty() && state.unacked.front().seq <= (*frame)->ack) {
        journal::forget(session_.journal.folder, state.unacked.front().id);
        state.unacked.pop_front();
      }
      previous_ack = (*frame)->ack;
      if (auto handled = dispatch(std::move(**frame)); !handled) return handled;
    }
  }

  // With the link lock held.
  std::expected<void, wire::LinkError> dispatch(wire::Frame frame) {
    const std::uint32_t channel = frame.channel;
    Link& link = session_.link;
    if (auto* ping = std::get_if<msg::Ping>(&frame.body); ping && channel == 0) {
      return link.write_frame(0, wire::Message{msg::Pong{}});
    }
    if (channel == 0) return std::unexpected(invalid_frame());
    return std::visit(
        [&](auto& body) -> std::expected<void, wire::LinkError> {
          using B = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<B, msg::Request>) {
            return admit(std::move(body), channel);
          } else if constexpr (std::is_same_v<B, msg::WatchSubscribe>) {
            if (!room_for(channel)) return refuse_stream(channel);
            auto receiver = open_queue(channel);
            spawn_stream(channel, [this, receiver = std::move(receiver), path = std::move(body.path), channel]() mutable {
              session_.host.watch_worktree(std::move(receiver), std::move(path), session_.link, channel);
            });
          } else if constexpr (std::is_same_v<B, msg::WatchStop> || std::is_same_v<B, msg::StreamAbort> ||
                               std::is_same_v<B, msg::TerminalDetach>) {
            drop_channel(link.state(), channel);
            queues_.erase(channel);
          } else if constexpr (std::is_same_v<B, msg::StreamCredit>) {
            if (auto found = link.state().gates.find(channel); found != link.state().gates.end()) found->second->give();
          } else if constexpr (std::is_same_v<B, msg::TerminalAttach>) {
            if (!room_for(channel)) return refuse_stream(channel);
            auto receiver = open_queue(channel);
            auto lane = queues_[channel].lane = std::make_shared<InputLane>();
            open_gate(channel);
            spawn_stream(channel, [this, receiver = std::move(receiver), lane = std::move(lane), attach = std::move(body),
                                   channel]() mutable {
              session_.host.attach_terminal(std::move(receiver), std::move(lane), std::move(attach), session_.link,
                                            channel);
            });
          } else if constexpr (std::is_same_v<B, msg::TunnelOpen>) {
            if (!room_for(channel)) return refuse_stream(channel);
            auto receiver = open_queue(channel);
            open_gate(channel);
            spawn_stream(channel, [this, receiver = std::move(receiver), port = body.port, channel]() mutable {
              session_.host.open_tunnel(std::move(receiver), port, session_.link, channel);
            });
          } else if constexpr (std::is_same_v<B, msg::TerminalWrite>) {
            control(channel, control::Write{std::move(body.data), std::move(body.from), body.input.value_or(0)});
          } else if constexpr (std::is_same_v<B, msg::TerminalResize>) {
            control(channel, control::Resize{body.cols, body.rows});
          } else if constexpr (std::is_same_v<B, msg::TerminalKill>) {
            control(channel, control::Kill{});
          } else if constexpr (std::is_same_v<B, msg::TerminalAck>) {
            control(channel, control::Acknowledge{body.seq});
          } else if constexpr (std::is_same_v<B, msg::TunnelData>) {
            control(channel, control::TunnelData{std::move(body.data)});
          } else if constexpr (std::is_same_v<B, msg::TunnelClose>) {
            control(channel, control::TunnelClose{});
          } else if constexpr (std::is_same_v<B, msg::AgentToolReply>) {
            session_.host.complete_tool_call(body.id, channel, std::move(body.result));
          } else {
            // hello, ping off channel 0, pong, response, event, tunnelCredit, streamFailed
            return std::unexpected(invalid_frame());
          }
          return {};
        },
        static_cast<wire::Message::variant&>(frame.body));
  }

  std::expected<void, wire::LinkError> admit(msg::Request request, std::uint32_t channel) {
    const bool terminal = wire::starts_or_ends_terminal(request.request);
    std::atomic<std::uint64_t>& running = running_count(session_, request.request);
    const std::uint64_t before = running.fetch_add(1);
    if (before >= (terminal ? kMaxTerminalRunning : kMaxRunning) ||
        session_.link.state().unacked.size() >= (terminal ? kMaxUnacked + kMaxTerminalRunning : kMaxUnacked)) {
      running.fetch_sub(1);
      return session_.link.write_frame(
          channel, wire::Message{wire::Outcome{wire::RpcFailure{wire::RpcFailureKind::Internal,
                                                                "The remote host has too many requests in progress."}}});
    }
    scope_.spawn([this, request = std::move(request), channel]() { run_request(session_, request, channel); });
    return {};
  }

  ControlReceiver open_queue(std::uint32_t channel) {
    auto [sender, receiver] = make_control_queue();
    queues_[channel] = Served{std::move(sender), std::make_shared<std::atomic<bool>>(false)};
    return std::move(receiver);
  }

  // A stream opened on a channel that already has one replaces it, so it
  // always fits; channels whose thread has ended no longer count.
  bool room_for(std::uint32_t channel) {
    std::erase_if(queues_, [](const auto& entry) { return entry.second.ended->load(); });
    return queues_.contains(channel) || queues_.size() < kMaxStreams;
  }

  // Nothing is started: the desktop hears that the server gave the stream up.
  std::expected<void, wire::LinkError> refuse_stream(std::uint32_t channel) {
    return session_.link.write_frame(channel, wire::Message{msg::StreamFailed{}});
  }

  template <typename F>
  void spawn_stream(std::uint32_t channel, F body) {
    scope_.spawn([body = std::move(body), ended = queues_[channel].ended]() mutable {
      body();
      ended->store(true);
    });
  }

  // An earlier gate of the channel leaves the table without being closed.
  void open_gate(std::uint32_t channel) {
    session_.link.state().gates[channel] = std::make_shared<wire::CreditGate>(wire::kCreditLimit);
  }

  void control(std::uint32_t channel, ChannelControl item) {
    auto found = queues_.find(channel);
    if (found == queues_.end()) return;
    Served& served = found->second;
    if (served.lane) {
      if (const auto* write = std::get_if<control::Write>(&item); write && served.lane->write_now(*write)) return;
      served.lane->queued();
    }
    (void)served.sender.try_send(std::move(item));
  }

  void shut_down() {
    {
      auto held = session_.link.lock();
      LinkState& state = session_.link.state();
      state.closed.clear();
      for (auto& [channel, gate] : state.gates) gate->close();
      state.gates.clear();
    }
    queues_.clear();
  }

  // A served stream channel: its queue, whether its thread has ended, and a
  // terminal's input lane.
  struct Served {
    ControlSender sender;
    std::shared_ptr<std::atomic<bool>> ended;
    std::shared_ptr<InputLane> lane;
  };

  Session& session_;
  std::map<std::uint32_t, Served> queues_;
  ThreadScope scope_;
};

}  // namespace

std::expected<void, wire::LinkError> run_session(Session& session) { return Loop(session).run(); }

void run_request(Session& session, const msg::Request& request, std::uint32_t channel) {
  const auto handler = [&] { return handle_request(request.request, session.host); };
  auto [outcome, journaled] = wire::is_journaled(request.request)
                                  ? journal::run_journaled(session.journal, request.id, request.request, handler)
                                  : std::pair<wire::Outcome, bool>{handler(), false};
  running_count(session, request.request).fetch_sub(1);
  auto held = session.link.lock();
  if (session.link.write_frame(channel, wire::Message{std::move(outcome)}) && journaled) {
    session.link.state().unacked.push_back(UnackedReply{session.link.state().last_sent, request.id});
  }
}

}  // namespace tarn_server
