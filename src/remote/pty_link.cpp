#include "remote/pty_link.hpp"

#include <fmt/format.h>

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

}  // namespace tarn::remote::server_connection
