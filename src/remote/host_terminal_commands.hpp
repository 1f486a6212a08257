#pragma once
// The commands of the Remote view's terminal pane: a host's login shell over
// the user's own ssh, its input, size, acknowledgements and close. Each runs
// on the blocking pool and fails with one plain English sentence.

#include <cstdint>
#include <expected>
#include <string>

#include "ipc/command.hpp"
#include "ipc/command_entry.hpp"
#include "remote/remote_state.hpp"

namespace tarn::remote {

/// Hands each event of a host terminal to the view's channel as JSON.
host_terminals::EventSink channel_sink(ipc::Channel<host_terminals::RemoteTerminalEvent> channel);

/// Opens the host's login shell at the given size; its events go to `on_output`.
std::expected<std::string, std::string> remote_host_terminal_open(
    const std::string& host_id, std::uint16_t cols, std::uint16_t rows,
    ipc::Channel<host_terminals::RemoteTerminalEvent> on_output, ipc::State<RemoteState> state);
/// Closes the session; an unknown id is accepted.
std::expected<void, std::string> remote_terminal_close(const std::string& session_id, ipc::State<RemoteState> state);
std::expected<void, std::string> remote_terminal_resize(const std::string& session_id, std::uint16_t cols,
                                                        std::uint16_t rows, ipc::State<RemoteState> state);
std::expected<void, std::string> remote_terminal_write(const std::string& session_id, const std::string& data,
                                                       ipc::State<RemoteState> state);
/// The view has drawn every frame up to `seq`.
std::expected<void, std::string> remote_terminal_ack(const std::string& session_id, std::uint32_t seq,
                                                     ipc::State<RemoteState> state);

extern const ipc::CommandEntry kRemoteHostTerminalOpenCommand;
extern const ipc::CommandEntry kRemoteTerminalCloseCommand;
extern const ipc::CommandEntry kRemoteTerminalResizeCommand;
extern const ipc::CommandEntry kRemoteTerminalWriteCommand;
extern const ipc::CommandEntry kRemoteTerminalAckCommand;

}  // namespace tarn::remote
