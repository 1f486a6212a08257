/*
 * Links the page's terminal commands to the session manager: a function gets decoded arguments and
 * managed state, calls the manager, and hands back its value or error. Many are plain forwards.
 * Restore first consults the worker list, attach splits into a registration made at once and a
 * snapshot fetched later, write picks one of two routes, and close drops the output channel only
 * on success. The constants further down bind the functions to their wire names, argument names
 * and run modes, and the last function describes the raw chunk type for the catalogue.
 */
#include "terminal/terminal_commands.hpp"

#include <chrono>

#include "base/app_handle.hpp"
#include "config/config_store.hpp"
#include "error/ipc_error.hpp"
#include "terminal/one_task_workers.hpp"
#include "terminal/screen_reset.hpp"
#include "terminal/terminal_events.hpp"

namespace tarn::terminal {

std::expected<TerminalInfo, TerminalError> create_terminal_command(std::string worktree_path,
                                                                   std::optional<std::string> command,
                                                                   std::uint16_t cols, std::uint16_t rows,
                                                                   std::optional<std::string> member_id,
                                                                   Manager manager) {
  // An absent member_id is a binding of its own kind, not an error. An empty string is still a
  // present optional, so it takes the member path.
  return manager->create_terminal(worktree_path, std::move(command), cols, rows,
                                  member_id ? MemberBinding::member(*member_id) : MemberBinding::automatic());
}

std::vector<TerminalInfo> list_terminals(Manager manager) { return manager->list_sessions(); }

daemon_host::DaemonStatus pty_daemon_status(Manager manager) { return manager->daemon_status(); }

// The optional sits inside the expected: an empty optional is a successful reply without a figure,
// apart from a TerminalError.
std::expected<std::optional<std::uint32_t>, TerminalError> pty_daemon_memory(Manager manager) {
  return manager->daemon_memory_mib();
}

std::expected<void, TerminalError> hibernate_terminal(std::string id, Manager manager) {
  return manager->hibernate_session(id);
}

// A worker whose host grant covered one start is not started again.
std::expected<void, error::IpcError> check_not_one_task_worker(AppHandle& app, const std::string& id) {
  // No registered worker list means there is nothing to check against, so the restore goes ahead.
  const auto workers = app.state.try_get<OneTaskWorkers>();
  if (!workers) return {};
  auto listed = workers->load();
  // A list that is there but cannot be read refuses the restore, because nothing then shows
  // whether this id is on it.
  if (!listed) return std::unexpected(error::IpcError{error::IpcErrorKind::Internal,
                                                      "background task failed: " + listed.error()});
  if (listed->contains(id)) {
    return std::unexpected(error::IpcError{
        error::IpcErrorKind::Internal,
        "background task failed: This worker had one-task host access. Start a new worker with a fresh grant."});
  }
  return {};
}

std::expected<TerminalInfo, error::IpcError> restore_terminal(std::string id, Manager manager,
                                                              ipc::State<config::ConfigStore> config, AppHandle app) {
  // Launch mode and arguments come from one snapshot, so a settings change during the restore
  // cannot pair an old mode with new arguments.
  const config::AgentsConfig agents = config->snapshot_config().agents;
  // The check has to come before restore_session, which starts the program; a refusal after that
  // would be too late.
  if (auto checked = check_not_one_task_worker(app, id); !checked) return std::unexpected(std::move(checked.error()));
  auto restored =
      manager->restore_session(id, agents.launch_mode == config::LaunchMode::Yolo, agents.launch_arguments);
  // The worker check fails with an IpcError and the manager with a TerminalError, so the latter is
  // converted to give the command one error type.
  if (!restored) return std::unexpected(to_ipc_error(std::move(restored.error())));
  return std::move(*restored);
}

void prepare_quit(bool keep_sessions, Manager manager) { manager->set_keep_sessions(keep_sessions); }

// The body runs on the calling thread and the returned callable later. The token that attach
// returns joins the two halves: it names this one registration, so the later half can undo it
// without touching another.
ipc::Deferred<std::expected<TerminalSnapshot, TerminalError>> terminal_attach(std::string id,
                                                                              ipc::Channel<OutputBytes> on_output,
                                                                              std::optional<std::uint64_t> drawn,
                                                                              Manager manager, Channels channels,
                                                                              AppHandle app) {
  // Registered before the snapshot, so no output falls between the two; the
  // view drops chunks the snapshot already holds. The snapshot is a round trip
  // to the daemon, so it runs off the delivering thread.
  const std::uint64_t attached = channels->attach(
      id, on_output.id(), [on_output](std::span<const std::uint8_t> bytes) { return on_output.send(bytes); },
      [on_output](std::chrono::milliseconds most) { return on_output.await_room(most); });
  // The rows a view keeps: its scrollback setting and the screen.
  const auto config = app.state.try_get<config::ConfigStore>();
  // The parameters are gone by the time this runs, so it captures what it needs by value, manager
  // and channels through shared(). The id is moved only here, after the registration has used it.
  return {[id = std::move(id), manager = manager.shared(), channels = channels.shared(), attached, drawn, config] {
    auto snapshot = manager->snapshot(id);
    if (!snapshot) {
      // Removal goes by id and token. If a second attach for the same id came in while this
      // snapshot was pending, its token differs and its channel stays.
      channels->remove_attached(id, attached);
    } else if (drawn) {
      // The view lost its channel and draws anew: output it never drew and
      // the snapshot no longer holds is said to be dropped, unless the
      // snapshot alone fills all the view keeps, which it would have pushed out.
      const std::uint64_t scrollback =
          config ? config->snapshot_config().terminal.scrollback : config::TerminalConfig{}.scrollback;
      // The reach is counted in rows: a scrollback of 5000 and a 24-row screen give 5024. This
      // must be worked out while snapshot->data is still the plain output, before the next
      // statement rewrites it.
      const auto missed = missed_within_reach(missed_bytes(drawn, snapshot->start_offset), snapshot->data,
                                              scrollback + snapshot->rows);
      // Done even when nothing was missed: a view that sends `drawn` has already shown some of
      // this output, and without the reset the snapshot would repeat it below the old text.
      snapshot->data = reset_to_snapshot(snapshot->data, missed);
    }
    return snapshot;
  }};
}

// The input is noted before it is sent, whichever route it takes. An unknown id is therefore noted
// too, and the error comes from the write.
std::expected<void, TerminalError> write_terminal(std::string id, std::string data, Manager manager, AppHandle app) {
  // Only the person's keys can answer an agent's question, so only they may tell that it works again.
  manager->note_person_input(id, data);
  // The person's keys go through the agent wake service, which holds a wake back while they type.
  if (auto route = app.state.try_get<TerminalInputRoute>()) return route->write_terminal_input(id, data);
  // With no route registered the text goes straight to the manager, so typing does not depend on
  // the wake service.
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
  // A session that failed to close keeps its channel, so its output still reaches the view.
  // Removal here is by id alone, so it takes whichever attach is current.
  if (closed) channels->remove(id);
  return closed;
}

using ipc::RunMode;

// `args` names the parameters the page sends, in the function's order; state such as Manager is
// not listed. The page uses camel case, so worktree_path arrives as worktreePath. constinit has
// the entry ready before any dynamic initialisation, so code in other source files can read it
// without relying on start-up order.
constinit const ipc::CommandEntry kCreateTerminalCommand = ipc::command<&create_terminal_command>(
    {.name = "create_terminal",
     .args = {"worktree_path", "command", "cols", "rows", "member_id"},
     .run = RunMode::Blocking,
     .doc = "Starts a terminal. With `member_id` the session is that member's; without it the team gets a member for it."});
constinit const ipc::CommandEntry kListTerminalsCommand =
    ipc::command<&list_terminals>({.name = "list_terminals", .run = RunMode::Task});
constinit const ipc::CommandEntry kPtyDaemonStatusCommand =
    ipc::command<&pty_daemon_status>({.name = "pty_daemon_status", .run = RunMode::Task});
constinit const ipc::CommandEntry kPtyDaemonMemoryCommand =
    ipc::command<&pty_daemon_memory>(
    {.name = "pty_daemon_memory",
     .run = RunMode::Blocking,
     .doc = "The memory the daemon's sessions hold, in MiB; None when the daemon is off or does not answer."});
constinit const ipc::CommandEntry kHibernateTerminalCommand =
    ipc::command<&hibernate_terminal>(
    {.name = "hibernate_terminal",
     .args = {"id"},
     .run = RunMode::Blocking,
     .doc = "Freezes a terminal of the background process that the user is not using. Refused, with the\n"
            "reason as the message, while it cannot sleep."});
constinit const ipc::CommandEntry kRestoreTerminalCommand =
    ipc::command<&restore_terminal>(
    {.name = "restore_terminal",
     .args = {"id"},
     .run = RunMode::Blocking,
     .doc = "Starts again a session that was open when the app stopped, under the same id. Refused when the\n"
            "session does not wait to be restored."});
constinit const ipc::CommandEntry kPrepareQuitCommand =
    ipc::command<&prepare_quit>({.name = "prepare_quit", .args = {"keep_sessions"}, .run = RunMode::Task});
// InPlace covers the registration only. The wait for the snapshot sits in the Deferred that the
// function returns, so a slow daemon does not hold up the calls behind this one.
constinit const ipc::CommandEntry kTerminalAttachCommand = ipc::command<&terminal_attach>(
    {.name = "terminal_attach",
     .args = {"id", "on_output", "drawn"},
     .run = RunMode::InPlace,
     .doc = "Starts the output stream of a session to `on_output` and returns what it printed so far, behind the\n"
            "state its dropped output left. The channel is attached first, so a chunk printed meanwhile is in both\n"
            "and the view skips the repeat by its `seq`; attached second, it could fall in the gap between them.\n"
            "\n"
            "A view that attaches again after its channel was ended passes `drawn`, the `endOffset` of its last\n"
            "snapshot plus the bytes of every chunk it drew since: `data` then begins with a full reset and, when\n"
            "the snapshot no longer holds all the view missed, holds one line saying how many bytes were dropped;\n"
            "none when the snapshot alone fills the rows the view keeps (`terminal.scrollback` and its screen),\n"
            "which would have pushed out what it missed all the same.\n"
            "\n"
            "Synchronous, so that the shell runs it in the order the page sent it: two attaches in a row, from a\n"
            "view that is mounted twice, must end with the second one attached, which tasks racing on a pool\n"
            "would not promise."});
constinit const ipc::CommandEntry kWriteTerminalCommand =
    ipc::command<&write_terminal>(
        {.name = "write_terminal", .args = {"id", "data"}, .run = RunMode::Blocking, .raw_text_arg = "data"});
constinit const ipc::CommandEntry kResizeTerminalCommand = ipc::command<&resize_terminal>(
    {.name = "resize_terminal", .args = {"id", "cols", "rows"}, .run = RunMode::Task});
constinit const ipc::CommandEntry kMarkAgentSeenCommand =
    ipc::command<&mark_agent_seen>({.name = "mark_agent_seen", .args = {"id"}, .run = RunMode::Task});
constinit const ipc::CommandEntry kCloseTerminalCommand =
    ipc::command<&close_terminal>({.name = "close_terminal", .args = {"id"}, .run = RunMode::Blocking});

}  // namespace tarn::terminal

// The identity comes from the TypeName specialisation in the header, so changing that string
// changes the name the catalogue lists.
tarn::ipc::TypeEntry tarn::ipc::CatalogueEntry<tarn::terminal::OutputBytes>::describe() {
  TypeEntry entry;
  set_identity(entry, TypeName<terminal::OutputBytes>::value);
  entry.doc =
      "A chunk of terminal output, as raw bytes.\n"
      "It arrives through a streaming channel as a byte buffer, not as JSON.\n"
      "Described here only because the shell's raw reply type has no catalogue entry.";
  entry.kind = TypeKind::Newtype;
  // The newtype wraps a single type, the plain byte vector, and borrows that type's own
  // description.
  entry.inner.push_back(ipc::describe<std::vector<std::uint8_t>>());
  return entry;
}
