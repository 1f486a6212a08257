#include "terminal/terminal_commands.hpp"

#include "config/config_store.hpp"

namespace tarn::terminal {

std::expected<TerminalInfo, TerminalError> create_terminal_command(std::string worktree_path,
                                                                   std::optional<std::string> command,
                                                                   std::uint16_t cols, std::uint16_t rows,
                                                                   std::optional<std::string> member_id,
                                                                   Manager manager) {
  return manager->create_terminal(worktree_path, std::move(command), cols, rows,
                                  member_id ? MemberBinding::member(*member_id) : MemberBinding::automatic());
}

std::vector<TerminalInfo> list_terminals(Manager manager) { return manager->list_sessions(); }

daemon_host::DaemonStatus pty_daemon_status(Manager manager) { return manager->daemon_status(); }

std::expected<std::optional<std::uint32_t>, TerminalError> pty_daemon_memory(Manager manager) {
  return manager->daemon_memory_mib();
}

std::expected<void, TerminalError> hibernate_terminal(std::string id, Manager manager) {
  return manager->hibernate_session(id);
}

std::expected<TerminalInfo, TerminalError> restore_terminal(std::string id, Manager manager,
                                                          ipc::State<config::ConfigStore> config) {
  // The one-task worker refusal joins with the bots' execution policy.
  const config::AgentsConfig agents = config->snapshot_config().agents;
  return manager->restore_session(id, agents.launch_mode == config::LaunchMode::Yolo, agents.launch_arguments);
}

void prepare_quit(bool keep_sessions, Manager manager) { manager->set_keep_sessions(keep_sessions); }

std::expected<TerminalSnapshot, TerminalError> terminal_attach(std::string id, ipc::Channel<OutputBytes> on_output,
                                                               Manager manager, Channels channels) {
  // Registered before the snapshot, so no output falls between the two; the
  // view drops chunks the snapshot already holds.
  channels->attach(id, on_output.id(), [on_output](std::span<const std::uint8_t> bytes) { return on_output.send(bytes); });
  auto snapshot = manager->snapshot(id);
  if (!snapshot) channels->remove(id);
  return snapshot;
}

std::expected<void, TerminalError> write_terminal(std::string id, std::string data, Manager manager) {
  // The agent wake service will sit between the UI and the manager here.
  return manager->write_input(id, data);
}

std::expected<void, TerminalError> resize_terminal(std::string id, std::uint16_t cols, std::uint16_t rows,
                                                   Manager manager) {
  return manager->resize_session(id, cols, rows);
}

std::expected<void, TerminalError> mark_agent_seen(std::string id, Manager manager) {
  return manager->mark_agent_seen(id);
}

std::expected<void, TerminalError> close_terminal(std::string id, Manager manager, Channels channels) {
  auto closed = manager->close_and_dismiss(id);
  if (closed) channels->remove(id);
  return closed;
}

using ipc::RunMode;

constinit const ipc::CommandEntry kCreateTerminalCommand = ipc::command<&create_terminal_command>(
    {.name = "create_terminal",
     .args = {"worktree_path", "command", "cols", "rows", "member_id"},
     .run = RunMode::Blocking,
     .doc = "Opens a terminal in a worktree: the login shell, with `command` typed into it."});
constinit const ipc::CommandEntry kListTerminalsCommand =
    ipc::command<&list_terminals>({.name = "list_terminals", .run = RunMode::Task});
constinit const ipc::CommandEntry kPtyDaemonStatusCommand =
    ipc::command<&pty_daemon_status>({.name = "pty_daemon_status", .run = RunMode::Task});
constinit const ipc::CommandEntry kPtyDaemonMemoryCommand =
    ipc::command<&pty_daemon_memory>({.name = "pty_daemon_memory", .run = RunMode::Blocking});
constinit const ipc::CommandEntry kHibernateTerminalCommand =
    ipc::command<&hibernate_terminal>({.name = "hibernate_terminal", .args = {"id"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kRestoreTerminalCommand =
    ipc::command<&restore_terminal>({.name = "restore_terminal", .args = {"id"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kPrepareQuitCommand =
    ipc::command<&prepare_quit>({.name = "prepare_quit", .args = {"keep_sessions"}, .run = RunMode::Task});
constinit const ipc::CommandEntry kTerminalAttachCommand = ipc::command<&terminal_attach>(
    {.name = "terminal_attach", .args = {"id", "on_output"}, .run = RunMode::InPlace});
constinit const ipc::CommandEntry kWriteTerminalCommand =
    ipc::command<&write_terminal>({.name = "write_terminal", .args = {"id", "data"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kResizeTerminalCommand = ipc::command<&resize_terminal>(
    {.name = "resize_terminal", .args = {"id", "cols", "rows"}, .run = RunMode::Task});
constinit const ipc::CommandEntry kMarkAgentSeenCommand =
    ipc::command<&mark_agent_seen>({.name = "mark_agent_seen", .args = {"id"}, .run = RunMode::Task});
constinit const ipc::CommandEntry kCloseTerminalCommand =
    ipc::command<&close_terminal>({.name = "close_terminal", .args = {"id"}, .run = RunMode::Blocking});

}  // namespace tarn::terminal
