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

void flush_pending_input(RemotePtySession& session) {
  while (session.link && !session.pending.empty()) {
    if (!send_retrying(*session.link, session.stream,
                       remote_wire::Message{remote_wire::message::TerminalWrite{session.pending.front()}})) {
      return;
    }
    session.pending.pop_front();
  }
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
    session.link.reset();
  }
  // Earlier input that waits goes first, so nothing overtakes it.
  flush_pending_input(session);
  if (session.link && session.pending.empty() &&
      send_retrying(*session.link, session.stream,
                    remote_wire::Message{remote_wire::message::TerminalWrite{std::string(bytes)}})) {
    return {};
  }
  session.pending.emplace_back(bytes);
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
