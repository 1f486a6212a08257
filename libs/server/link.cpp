/*
 * Writes numbered frames to the link's descriptor and tracks its stream channels. send_event looks
 * up a channel's gate under the link lock, waits for a credit without it, and locks again to
 * write. A channel whose sender gives up moves from gates to closed, and close_channel turns that
 * entry into one streamFailed frame. Where both locks are held, the link lock is taken first and
 * the output lock inside it.
 */
#include "server/link.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarn_server {
namespace wire = remote_wire;

namespace {

// Recursive because write_frame holds it while calling write_all, which locks it again. It is one
// per process, so two links on the same descriptor cannot mix the bytes of their frames.
std::recursive_mutex& output_lock() {
  static std::recursive_mutex lock;
  return lock;
}

wire::LinkError stream_error(std::string text) { return wire::LinkError{wire::LinkError::Kind::Stream, std::move(text), 0}; }

void remove_gate(LinkState& state, std::uint32_t channel, bool mark_failed) {
  const auto found = state.gates.find(channel);
  if (found == state.gates.end()) return;
  // A sender may still be waiting on its own shared pointer to this gate, so erasing the map entry
  // alone would not wake it.
  found->second->close();
  state.gates.erase(found);
  if (mark_failed) state.closed.insert(channel);
}

bool is_watch_event(const wire::ServerEvent& event) {
  return std::holds_alternative<wire::event::WatchChanged>(event) ||
         std::holds_alternative<wire::event::WatchError>(event);
}

}  // namespace

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  std::lock_guard hold(output_lock());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved at once, as the calls that build the text may change errno.
      const int code = errno;
      return std::unexpected(fmt::format("{} (os error {})", std::strerror(code), code));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, wire::LinkError> write_raw_frame(int fd, const wire::Frame& frame) {
  auto bytes = wire::encode_frame(frame);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = write_all(fd, *bytes); !written) return std::unexpected(stream_error(std::move(written.error())));
  return {};
}

std::expected<void, wire::LinkError> Link::write_frame(std::uint32_t channel, wire::Message body) {
  // The number is only taken once the write succeeds: last_sent moves at the end, so a frame that
  // fails to encode uses up no number.
  wire::Frame frame{channel, state_.last_sent + 1, state_.last_received, std::move(body)};
  std::lock_guard hold(output_lock());
  auto bytes = wire::encode_frame(frame);
  if (!bytes && bytes.error().kind == wire::LinkError::Kind::FrameTooLarge &&
      std::holds_alternative<wire::Outcome>(frame.body)) {
    frame.body = wire::Outcome{wire::RpcFailure{wire::RpcFailureKind::Internal, "The remote response exceeds the frame limit."}};
    bytes = wire::encode_frame(frame);
  }
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = write_all(fd_, *bytes); !written) return std::unexpected(stream_error(std::move(written.error())));
  state_.last_sent = frame.seq;
  return {};
}

bool send_event(Link& link, std::uint32_t channel, wire::ServerEvent event, CreditWait wait) {
  if (is_watch_event(event)) {
    auto held = link.lock();
    return link.write_frame(channel, wire::Message{std::move(event)}).has_value();
  }
  std::shared_ptr<wire::CreditGate> gate;
  {
    auto held = link.lock();
    const auto found = link.state().gates.find(channel);
    if (found == link.state().gates.end()) return false;
    // The copied pointer keeps the gate alive during the unlocked wait, when another thread may
    // erase it from the map.
    gate = found->second;
  }
  const bool credit = wait == CreditWait::WhileOpen ? gate->take_while_open() : gate->take(link.credit_wait());
  auto held = link.lock();
  const auto found = link.state().gates.find(channel);
  // During the wait the channel may have been closed, or opened again with a new gate. Comparing
  // pointers keeps an old event, and an old failure, off the new stream.
  if (found == link.state().gates.end() || found->second != gate) return false;
  if (credit && link.write_frame(channel, wire::Message{std::move(event)})) return true;
  fail_channel(link.state(), channel);
  return false;
}

std::expected<void, wire::LinkError> close_channel(Link& link, std::uint32_t channel) {
  remove_gate(link.state(), channel, false);
  // Erasing the mark makes a second call find nothing and write nothing.
  if (link.state().closed.erase(channel) == 0) return {};
  return link.write_frame(channel, wire::Message{wire::message::StreamFailed{}});
}

void fail_channel(LinkState& state, std::uint32_t channel) { remove_gate(state, channel, true); }

void drop_channel(LinkState& state, std::uint32_t channel) {
  remove_gate(state, channel, false);
  state.closed.erase(channel);
}

}  // namespace tarn_server
