#include "remote/host_terminal_commands.hpp"

#include <span>

#include "core/json.hpp"
#include "remote/registry.hpp"

namespace tarn::remote {
namespace {

constexpr std::string_view kJobFailed = "The remote operation could not finish";

std::string text_of(const host_terminals::RemoteTerminalError& error) { return error.text(); }

}  // namespace

host_terminals::EventSink channel_sink(ipc::Channel<host_terminals::RemoteTerminalEvent> channel) {
  return [channel = std::move(channel)](const host_terminals::RemoteTerminalEvent& event) {
    const std::string text = tarn_core::json::to_json(event);
    return channel.send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
}

std::expected<std::string, std::string> remote_host_terminal_open(
    const std::string& host_id, std::uint16_t cols, std::uint16_t rows,
    ipc::Channel<host_terminals::RemoteTerminalEvent> on_output, ipc::State<RemoteState> state) {
  // Held until the shell has started or failed, so the host cannot go meanwhile.
  std::lock_guard lock(state->registry_lock);
  auto host = registry::find_host(state->registry, host_id);
  if (!host) return std::unexpected(std::move(host.error()));
  auto command = host_terminals::host_shell_command(host->id, host->alias);
  if (!command) return std::unexpected(std::move(command.error()));
  auto opened = host_terminals::open_remote_terminal(state->host_terminals, "host:" + host->id, std::move(*command),
                                                     cols, rows, channel_sink(std::move(on_output)));
  if (!opened) return std::unexpected(text_of(opened.error()));
  return std::move(*opened);
}

std::expected<void, std::string> remote_terminal_close(const std::string& session_id, ipc::State<RemoteState> state) {
  host_terminals::close_remote_terminal(*state->host_terminals, session_id);
  return {};
}

std::expected<void, std::string> remote_terminal_resize(const std::string& session_id, std::uint16_t cols,
                                                        std::uint16_t rows, ipc::State<RemoteState> state) {
  auto done = host_terminals::resize_remote_terminal(*state->host_terminals, session_id, cols, rows);
  if (!done) return std::unexpected(text_of(done.error()));
  return {};
}

std::expected<void, std::string> remote_terminal_write(const std::string& session_id, const std::string& data,
                                                       ipc::State<RemoteState> state) {
  auto done = host_terminals::write_remote_terminal(*state->host_terminals, session_id, data);
  if (!done) return std::unexpected(text_of(done.error()));
  return {};
}

std::expected<void, std::string> remote_terminal_ack(const std::string& session_id, std::uint32_t seq,
                                                     ipc::State<RemoteState> state) {
  auto done = host_terminals::ack_remote_terminal(*state->host_terminals, session_id, seq);
  if (!done) return std::unexpected(text_of(done.error()));
  return {};
}

constinit const ipc::CommandEntry kRemoteHostTerminalOpenCommand = ipc::command<&remote_host_terminal_open>(
    {.name = "remote_host_terminal_open",
     .args = {"host_id", "cols", "rows", "on_output"},
     .run = ipc::RunMode::Blocking,
     .doc = "Opens the host's login shell over ssh; its output and end arrive on `onOutput`.",
     .failed_job_text = kJobFailed});
constinit const ipc::CommandEntry kRemoteTerminalCloseCommand = ipc::command<&remote_terminal_close>(
    {.name = "remote_terminal_close",
     .args = {"session_id"},
     .run = ipc::RunMode::Blocking,
     .doc = "Closes a host terminal; an unknown id is accepted.",
     .failed_job_text = kJobFailed});
// Gives a host terminal a new size.
constinit const ipc::CommandEntry kRemoteTerminalResizeCommand = ipc::command<&remote_terminal_resize>(
    {.name = "remote_terminal_resize",
     .args = {"session_id", "cols", "rows"},
     .run = ipc::RunMode::Blocking,
     .failed_job_text = kJobFailed});
constinit const ipc::CommandEntry kRemoteTerminalWriteCommand = ipc::command<&remote_terminal_write>(
    {.name = "remote_terminal_write",
     .args = {"session_id", "data"},
     .run = ipc::RunMode::Blocking,
     .doc = "Types at most 65536 bytes into a host terminal.",
     .failed_job_text = kJobFailed,
     .raw_text_arg = "data"});
constinit const ipc::CommandEntry kRemoteTerminalAckCommand = ipc::command<&remote_terminal_ack>(
    {.name = "remote_terminal_ack",
     .args = {"session_id", "seq"},
     .run = ipc::RunMode::InPlace,
     .doc = "The view has drawn a host terminal's output up to `seq`.",
     .failed_job_text = kJobFailed});

}  // namespace tarn::remote
