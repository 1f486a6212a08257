#include "remote/link_streams.hpp"

#include <thread>
#include <variant>

namespace tarn::remote::server_connection {
namespace {

namespace wire = remote_wire;
using Kind = ConnectionError::Kind;
using namespace std::chrono_literals;
using tarn_core::json::Value;

// Repeats `send` while the writer queue is full, within the link's budget.
template <typename Send>
std::expected<void, ConnectionError> within_budget(Link& link, Send send) {
  const auto started = Clock::now();
  for (;;) {
    auto sent = send();
    if (sent || sent.error().kind != Kind::TooManyRequests) return sent;
    if (Clock::now() - started >= link.timings.stream_budget) return sent;
    std::this_thread::sleep_for(link.timings.stream_retry);
  }
}

wire::ServerEvent everything_changed() { return wire::ServerEvent{wire::event::WatchChanged{{}, true, true}}; }

void remote_watch_thread(std::weak_ptr<const int> token, std::shared_ptr<ConnectionSlot> slot, std::string path,
                         std::function<void(const wire::ServerEvent&)> changed) {
  auto wanted = [&] { return !token.expired() && !slot->closing; };
  bool resubscribe = false;
  while (wanted()) {
    auto link = connection_for_host(*slot, false);
    if (!link) {
      std::this_thread::sleep_for(1s);
      continue;
    }
    auto events = make_channel<wire::Message>(64, kStreamQueueBytes);
    auto channel = register_stream(**link, std::move(events.first), nullptr, QueueMode::Coalescing);
    if (!channel) {
      std::this_thread::sleep_for(250ms);
      continue;
    }
    if (!send_on_channel(**link, *channel, wire::Message{wire::message::WatchSubscribe{path}})) {
      unregister_stream(**link, *channel);
      std::this_thread::sleep_for(250ms);
      continue;
    }
    if (resubscribe) changed(everything_changed());
    for (;;) {
      auto got = events.second.receive_until(Clock::now() + 500ms);
      if (!wanted()) {
        (void)abort_stream(**link, *channel);
        return;
      }
      if (got.status == ReceiveStatus::Timeout) continue;
      if (got.status == ReceiveStatus::Closed) break;
      const auto* event = std::get_if<wire::ServerEvent>(&*got.item);
      if (event == nullptr) continue;
      if (std::holds_alternative<wire::event::WatchChanged>(*event)) {
        bool overflowed = false;
        {
          std::lock_guard lock((*link)->state->mutex);
          auto entry = (*link)->state->streams.find(*channel);
          if (entry != (*link)->state->streams.end() && entry->second.mode == QueueMode::Overflowed) {
            entry->second.mode = QueueMode::Coalescing;
            overflowed = true;
          }
        }
        changed(overflowed ? everything_changed() : *event);
        continue;
      }
      changed(*event);
      if (std::holds_alternative<wire::event::WatchError>(*event)) {
        (void)abort_stream(**link, *channel);
        return;
      }
    }
    (void)abort_stream(**link, *channel);
    if (!wanted()) return;
    std::this_thread::sleep_for(250ms);
    resubscribe = true;
  }
}

}  // namespace

std::expected<std::uint32_t, ConnectionError> register_stream(Link& link, ChannelSender<wire::Message> events,
                                                              std::shared_ptr<CreditGate> gate, QueueMode mode) {
  std::lock_guard sender_lock(link.sender->mutex);
  std::lock_guard state_lock(link.state->mutex);
  if (link.sender->last_channel == UINT32_MAX) return fail(Kind::Unavailable);
  if (!link.state->alive) return fail(Kind::Disconnected);
  if (link.state->streams.size() >= kMaxStreams) return fail(Kind::TooManyRequests);
  const std::uint32_t channel = ++link.sender->last_channel;
  link.state->streams.emplace(channel, StreamEntry{std::move(events), std::move(gate), mode});
  return channel;
}

void unregister_stream(Link& link, std::uint32_t channel) {
  std::lock_guard lock(link.state->mutex);
  auto entry = link.state->streams.find(channel);
  if (entry == link.state->streams.end()) return;
  if (entry->second.gate) entry->second.gate->close();
  link.state->streams.erase(entry);
}

std::expected<void, ConnectionError> send_on_channel(Link& link, std::uint32_t channel, wire::Message message) {
  std::lock_guard sender_lock(link.sender->mutex);
  std::lock_guard state_lock(link.state->mutex);
  const bool abort = std::holds_alternative<wire::message::StreamAbort>(message);
  if (!link.state->alive || (!abort && !link.state->streams.contains(channel))) return fail(Kind::Disconnected);
  return send_frame(*link.sender, channel, link.state->last_seq, std::move(message));
}

std::expected<void, ConnectionError> send_tool_reply(Link& link, std::uint32_t channel, const wire::Uuid& id,
                                                     Value result) {
  return within_budget(link, [&] {
    return send_on_channel(link, channel, wire::Message{wire::message::AgentToolReply{id, result}});
  });
}

std::expected<void, ConnectionError> reply_too_many_tools(Link& link, std::uint32_t channel, const wire::Uuid& id) {
  return send_tool_reply(link, channel, id, tool_error_result("Too many Tarn tools are in progress."));
}

std::expected<void, ConnectionError> send_tunnel_data(Link& link, std::uint32_t channel, const std::string& bytes) {
  return within_budget(link, [&] {
    return send_on_channel(link, channel,
                           wire::Message{wire::message::TunnelData{std::vector<std::uint8_t>(bytes.begin(), bytes.end())}});
  });
}

std::expected<void, ConnectionError> send_tunnel_close(Link& link, std::uint32_t channel) {
  return within_budget(link, [&] { return send_on_channel(link, channel, wire::Message{wire::message::TunnelClose{}}); });
}

std::expected<void, ConnectionError> send_retrying(Link& link, std::uint32_t channel, wire::Message message) {
  return within_budget(link, [&] { return send_on_channel(link, channel, message); });
}

std::expected<void, ConnectionError> send_stream_credit(Link& link, std::uint32_t channel) {
  return within_budget(link, [&] { return send_on_channel(link, channel, wire::Message{wire::message::StreamCredit{}}); });
}

std::expected<void, ConnectionError> send_terminal_ack(Link& link, std::uint32_t channel, std::uint32_t seq) {
  return within_budget(link, [&] { return send_on_channel(link, channel, wire::Message{wire::message::TerminalAck{seq}}); });
}

std::expected<void, ConnectionError> abort_stream(Link& link, std::uint32_t channel) {
  unregister_stream(link, channel);
  return within_budget(link, [&] { return send_on_channel(link, channel, wire::Message{wire::message::StreamAbort{}}); });
}

Value tool_error_result(const std::string& message) {
  tarn_core::json::Object text;
  text.append("type", Value("text"));
  text.append("text", Value(message));
  tarn_core::json::Object result;
  result.append("isError", Value(true));
  result.append("content", Value(tarn_core::json::Array{Value(std::move(text))}));
  return Value(std::move(result));
}

void tunnel_upload_pump(std::shared_ptr<Link> link, std::uint32_t channel, std::shared_ptr<CreditGate> gate,
                        ChannelReceiver<std::string> local) {
  for (;;) {
    auto chunk = local.receive();
    if (!chunk) {
      if (!send_tunnel_close(*link, channel)) (void)abort_stream(*link, channel);
      return;
    }
    if (!gate->take(link->timings.tunnel_credit_wait) || !send_tunnel_data(*link, channel, *chunk)) {
      (void)abort_stream(*link, channel);
      return;
    }
  }
}

void tunnel_download_pump(std::shared_ptr<Link> link, std::uint32_t channel, ChannelReceiver<wire::Message> events,
                          ChannelSender<TunnelItem> local) {
  TunnelEnd end = TunnelEnd::Failed;
  while (auto message = events.receive()) {
    const auto* event = std::get_if<wire::ServerEvent>(&*message);
    if (event == nullptr) continue;
    if (const auto* data = std::get_if<wire::event::TunnelData>(event)) {
      if (!local.send(std::string(data->data.begin(), data->data.end()))) break;
      if (!send_stream_credit(*link, channel)) break;
    } else if (std::holds_alternative<wire::event::TunnelClosed>(*event)) {
      end = TunnelEnd::Closed;
      break;
    } else if (std::holds_alternative<wire::event::TunnelError>(*event)) {
      break;
    }
  }
  (void)abort_stream(*link, channel);
  (void)local.send(end);
}

WatchToken watch_remote_worktree(std::shared_ptr<ConnectionSlot> slot, std::string path,
                                 std::function<void(const wire::ServerEvent&)> changed) {
  auto token = std::make_shared<const int>(0);
  std::thread(remote_watch_thread, std::weak_ptr<const int>(token), std::move(slot), std::move(path),
              std::move(changed))
      .detach();
  return token;
}

}  // namespace tarn::remote::server_connection
