#include "remote/pty_link.hpp"

#include <fmt/format.h>

#include "core/agents/hub_address.hpp"
#include "remote/link_streams.hpp"
#include "remote/remote_request.hpp"

namespace tarn::remote::server_connection {

std::expected<std::shared_ptr<RemotePtySession>, std::string> create_remote_terminal(
    RemoteTerminalHost& terminals, std::shared_ptr<ConnectionSlot> slot, const std::string& session, PtySize size) {
  auto listed = fmt_request_failure(*slot, session);
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (!*listed) return std::unexpected(fmt::format("no session {}", session));
  return terminals.spawn_session_reader(std::move(slot), session, size);
}

void resize_remote_pty(RemotePtySession& session, PtySize size, RemoteTerminalHost& terminals) {
  {
    std::lock_guard lock(session.mutex);
    session.size = size;
    if (session.link) {
      (void)send_on_channel(*session.link, session.stream,
                            remote_wire::Message{remote_wire::message::TerminalResize{size.cols, size.rows}});
    }
  }
  terminals.store_size(session.id, size);
}

namespace {

// Drops what the server has confirmed having received.
void forget_confirmed(RemotePtySession& session) {
  std::uint64_t acked = 0;
  {
    std::lock_guard lock(session.link->state->mutex);
    acked = session.link->state->last_ack;
  }
  while (!session.unconfirmed.empty() && session.unconfirmed.front().first <= acked) session.unconfirmed.pop_front();
}

// Sends one input on the attached stream; a server that writes each number
// once gets it numbered, and it is kept until that server confirms it.
bool send_input(RemotePtySession& session, const TypedInput& input) {
  Link& link = *session.link;
  remote_wire::message::TerminalWrite write{input.data};
  if (link.numbered_input) {
    write.from = session.writer;
    write.input = input.number;
  }
  if (!send_retrying(link, session.stream, remote_wire::Message{std::move(write)})) return false;
  if (link.numbered_input) {
    std::uint64_t sent = 0;
    {
      // At least this input's frame: one sent meanwhile only keeps it longer.
      std::lock_guard lock(link.sender->mutex);
      sent = link.sender->last_sent;
    }
    session.unconfirmed.emplace_back(sent, input);
  }
  forget_confirmed(session);
  return true;
}

}  // namespace

void flush_pending_input(RemotePtySession& session) {
  while (session.link && !session.pending.empty()) {
    if (!send_input(session, session.pending.front())) return;
    session.pending.pop_front();
  }
}

void detach_link(RemotePtySession& session) {
  if (!session.link) return;
  forget_confirmed(session);
  // It was typed before anything that waits, so it goes first.
  for (auto it = session.unconfirmed.rbegin(); it != session.unconfirmed.rend(); ++it) {
    session.pending.push_front(std::move(it->second));
  }
  session.unconfirmed.clear();
  session.link.reset();
}

std::expected<void, std::string> remote_session_write(RemotePtySession& session, std::string_view bytes) {
  if (!tarn_core::agents::hub_address::is_utf8(bytes)) {
    return std::unexpected(std::string("terminal input must be valid UTF-8"));
  }
  const std::string ended = "the remote terminal has ended";
  if (session.ended) return std::unexpected(ended);
  std::lock_guard lock(session.mutex);
  if (session.ended || session.kill_requested) return std::unexpected(ended);
  // A key on a stalled link would wait for TCP's next resend, seconds after
  // a cut: the link is dropped, and the key follows the attach on a fresh one.
  if (session.link && link_stalled(*session.link)) {
    reset_link(*session.link);
    detach_link(session);
  }
  // Earlier input that waits goes first, so nothing overtakes it.
  flush_pending_input(session);
  TypedInput typed{++session.typed_count, std::string(bytes)};
  if (session.link && session.pending.empty() && send_input(session, typed)) return {};
  session.pending.push_back(std::move(typed));
  if (!session.link) {
    session.typed_while_detached = true;
    session.typed.notify_all();
  }
  return {};
}

void remote_session_kill(RemotePtySession& session) {
  std::lock_guard lock(session.mutex);
  session.kill_requested = true;
  if (session.link) {
    (void)send_on_channel(*session.link, session.stream, remote_wire::Message{remote_wire::message::TerminalKill{}});
  }
}

}  // namespace tarn::remote::server_connection
