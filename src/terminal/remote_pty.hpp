#pragma once
// A terminal of an SSH worktree as the desktop sees it: its pseudo-terminal
// lives in the terminal daemon on the host, and the "remote-pty-{id}" thread
// keeps it attached over the host's link, attaching again after every lost
// link or skipped output number so the host replays what was missed. When
// the host's spool dropped some of it, one line says how much and the rest
// follows; when the host keeps none of it, the screen is reset to the host's
// copy with that line. Its output, agent
// hooks and agent tool calls come on that stream.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/agents/hook_hub.hpp"
#include "remote/agent_tool_relay.hpp"
#include "remote/pty_link.hpp"
#include "terminal/pty_handles.hpp"

namespace tarn::terminal::remote_pty {

using remote::ChannelReceiver;
using remote::ChannelSender;

/// The channels between the reader thread and the session's handles.
struct RemoteSession : remote::RemotePtySession {
  RemoteSession(std::string id, std::shared_ptr<remote::server_connection::ConnectionSlot> host,
                remote::PtySize size)
      : RemotePtySession(std::move(id), std::move(host), size) {}
  ChannelReceiver<std::string> output;                 // taken by the handles
  ChannelReceiver<std::optional<std::int32_t>> exit;   // one value, from the reader
  std::optional<std::uint32_t> pid;
  bool line_start = true;  // the reader's own: the output taken so far ends a line
};

/// Where the reader hands what is not output.
struct ReaderContext {
  std::shared_ptr<tarn_core::agents::HookHub> hub;                     // agent hooks of this terminal
  std::function<std::shared_ptr<remote::AgentToolRoute>()> tools;      // agent tool calls; may answer null
  // This many bytes of older output never came (none: not known how many),
  // and the screen said so; may be empty.
  std::function<void(const std::string& session, std::optional<std::uint64_t> bytes)> output_dropped;
  std::chrono::milliseconds retry{500};                                // between attempts to attach
  std::chrono::milliseconds wait{250};                                 // longest wait for one event
};

inline constexpr std::size_t kOutputChunks = 32;
/// Bytes of output waiting for the view; a chunk alone may be larger.
inline constexpr std::size_t kOutputBytes = 4u << 20;
inline constexpr std::size_t kStreamEvents = 32;

/// Makes the session and starts its reader thread; Io text when the thread cannot start.
std::expected<std::shared_ptr<RemoteSession>, std::string> spawn_session_reader(
    std::shared_ptr<remote::server_connection::ConnectionSlot> slot, const std::string& id, remote::PtySize size,
    std::optional<std::uint32_t> pid, ReaderContext context);

/// The reader's loop: returns once the session has ended (the host says so,
/// the output is no longer read, the host connection closes or the desktop
/// lets go), after sending exactly one exit value.
void pump_remote_output(RemoteSession& session, ChannelSender<std::string> output,
                        ChannelSender<std::optional<std::int32_t>> exit, const ReaderContext& context);

/// The terminal manager's side of the link's terminals: starts readers with `context`.
std::shared_ptr<remote::RemoteTerminalHost> make_terminal_host(ReaderContext context);

/// The session as pseudo-terminal handles; `host` gets each new size.
std::unique_ptr<PtyHandles> remote_handles(std::shared_ptr<RemoteSession> session,
                                           std::shared_ptr<remote::RemoteTerminalHost> host);

}  // namespace tarn::terminal::remote_pty
