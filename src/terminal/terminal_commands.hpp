#pragma once
// The twelve terminal commands: thin links from the UI to the TerminalManager.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "config/config_store.hpp"
#include "error/ipc_error.hpp"
#include "ipc/command.hpp"
#include "terminal/output_channels.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::terminal {

using Manager = ipc::State<TerminalManager>;
using Channels = ipc::State<OutputChannels>;

/// `create_terminal`: a new session in the worktree; without a member the Team gives it one.
std::expected<TerminalInfo, TerminalError> create_terminal_command(std::string worktree_path,
                                                                   std::optional<std::string> command,
                                                                   std::uint16_t cols, std::uint16_t rows,
                                                                   std::optional<std::string> member_id,
                                                                   Manager manager);
/// `list_terminals`: live sessions, then restorable records.
std::vector<TerminalInfo> list_terminals(Manager manager);
/// `pty_daemon_status`: whether the daemon is used, how it answers, its running sessions.
daemon_host::DaemonStatus pty_daemon_status(Manager manager);
/// `pty_daemon_memory`: the daemon's memory in MiB; null without an answer.
std::expected<std::optional<std::uint32_t>, TerminalError> pty_daemon_memory(Manager manager);
/// `hibernate_terminal`: freezes a daemon session; refusals as sentences.
std::expected<void, TerminalError> hibernate_terminal(std::string id, Manager manager);
/// `restore_terminal`: starts a restorable session again with the current
/// agent settings; a worker whose host grant covered one start is refused.
std::expected<TerminalInfo, error::IpcError> restore_terminal(std::string id, Manager manager,
                                                              ipc::State<config::ConfigStore> config, AppHandle app);
/// `prepare_quit`: stores the quit choice; the last call wins.
void prepare_quit(bool keep_sessions, Manager manager);
/// `terminal_attach`: registers the channel in call order, then answers the
/// snapshot, which may wait on the daemon, from the blocking pool; a failed
/// snapshot removes the channel again unless a later attach replaced it.
/// With `drawn` (a view drawing anew) the snapshot starts with a full reset
/// and says how many bytes the view missed that it no longer holds, when
/// the view would still keep any of them (`terminal.scrollback` rows and its screen).
ipc::Deferred<std::expected<TerminalSnapshot, TerminalError>> terminal_attach(std::string id,
                                                                              ipc::Channel<OutputBytes> on_output,
                                                                              std::optional<std::uint64_t> drawn,
                                                                              Manager manager, Channels channels,
                                                                              AppHandle app);
/// `write_terminal`: types `data` into the session (waking it), through the agent wake service when it runs.
std::expected<void, TerminalError> write_terminal(std::string id, std::string data, Manager manager, AppHandle app);
/// `resize_terminal`: InvalidSize for 0 columns or rows.
std::expected<void, TerminalError> resize_terminal(std::string id, std::uint16_t cols, std::uint16_t rows,
                                                   Manager manager);
/// `mark_agent_seen`: the user looked at the terminal.
std::expected<void, TerminalError> mark_agent_seen(std::string id, Manager manager);
/// `close_terminal`: closes the session; only then its channel goes.
std::expected<void, TerminalError> close_terminal(std::string id, Manager manager, Channels channels);

extern const ipc::CommandEntry kCreateTerminalCommand;
extern const ipc::CommandEntry kListTerminalsCommand;
extern const ipc::CommandEntry kPtyDaemonStatusCommand;
extern const ipc::CommandEntry kPtyDaemonMemoryCommand;
extern const ipc::CommandEntry kHibernateTerminalCommand;
extern const ipc::CommandEntry kRestoreTerminalCommand;
extern const ipc::CommandEntry kPrepareQuitCommand;
extern const ipc::CommandEntry kTerminalAttachCommand;
extern const ipc::CommandEntry kWriteTerminalCommand;
extern const ipc::CommandEntry kResizeTerminalCommand;
extern const ipc::CommandEntry kMarkAgentSeenCommand;
extern const ipc::CommandEntry kCloseTerminalCommand;

}  // namespace tarn::terminal

template <>
struct tarn::ipc::TypeName<tarn::terminal::OutputBytes> {
  static constexpr std::string_view value = "tarn::terminal::output_channels::OutputBytes";
};
// Chunks travel as raw bytes, so the type has no JSON mapping to describe it.
template <>
struct tarn::ipc::CatalogueEntry<tarn::terminal::OutputBytes> {
  static tarn::ipc::TypeEntry describe();
};
