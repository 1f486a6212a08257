/*
 * Starts, lists, closes, restores and rejoins terminal sessions, and keeps the live table, the
 * table of saved records, the database rows, the team members and the agent monitors in step. A
 * new session gets its row and member first, then a monitor, then a terminal from the daemon or
 * from this process, and goes live last. At startup `rejoin_sessions` matches the open rows
 * against what the daemon still runs, and at exit `drain_at_exit` decides which sessions go on.
 * Where the live and record locks are held together, the live one is taken first. Closing and
 * restoring one id take turns through `session_lock`.
 */
#include "terminal/terminal_manager.hpp"

#include <algorithm>
#include <chrono>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdio>
#include <filesystem>

#include "agents/foreground_reader.hpp"
#include "core/agents/harness.hpp"
#include "core/agents/hub_address.hpp"
#include "core/descriptors.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text_rules.hpp"
#include "pty_daemon/client.hpp"
#include "pty_daemon/process_group.hpp"
#include "terminal/daemon_pty.hpp"
#include "terminal/in_process_pty.hpp"
#include "terminal/launch_line.hpp"
#include "workspace/worktree_target.hpp"

namespace tarn::terminal {
namespace {

constexpr std::string_view kLogTarget = "tarn_ide_lib::terminal::terminal_manager";
// Terminals leave this many descriptors to the rest of the program: with the
// last ones gone, the window can no longer send its page a long answer, git
// cannot run and the database cannot open its files.
constexpr std::size_t kDescriptorsKeptFree = 64;
// The most one terminal takes while it starts (its terminal pair, pipes, wake signal).
constexpr std::size_t kDescriptorsPerStart = 8;
using workspace::worktree_target::is_ssh_worktree;

// Text with nothing left after trimming counts as no command, so "   " starts a plain shell and "
// claude " is handled as "claude".
std::optional<std::string> trimmed_command(std::optional<std::string> command) {
  if (!command) return std::nullopt;
  std::string trimmed = std::string(tarn_core::text::trim_unicode(*command));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// A stored time outside the 32-bit range is no real start time: 0, like a clock before 1970.
tarn_core::UnixSecs clamp_secs(std::int64_t secs) {
  // The upper limit itself still passes: 4294967295 is kept, while 4294967296 and -5 both become
  // 0.
  return static_cast<tarn_core::UnixSecs>(secs < 0 || secs > UINT32_MAX ? 0 : secs);
}

}  // namespace

// A random UUID as text. The same id names the session in the live table, its database row, the
// hub and the daemon, so it must not be reused for another session.
std::string new_session_id() { return boost::uuids::to_string(boost::uuids::random_generator()()); }

// Accepts 1 to 128 ASCII letters, digits, '-', '.' and '_'. The ranges are spelled out, so the
// answer does not depend on the locale, and a slash, a space or a byte of a UTF-8 sequence fails.
bool is_safe_name(std::string_view name) {
  return !name.empty() && name.size() <= 128 && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

// Describes a session that has no process: `running` is always false and `restorable` always true,
// whatever the row says. The agent status is not set from the row, and the title is the saved one,
// so callers need no second database read.
TerminalInfo record_info(const SessionRecord& record) {
  TerminalInfo info;
  info.id = record.id;
  info.worktree_path = record.worktree_path;
  info.command = record.command;
  info.shell = shell_display_name(record.shell);
  info.running = false;
  info.exit_code = record.exit_code;
  info.started_at = clamp_secs(record.started_at);
  info.harness = record.harness ? tarn_core::agents::harness::parse_harness_id(*record.harness) : std::nullopt;
  info.restorable = true;
  info.title = record.agent_title;
  return info;
}

TerminalManager::TerminalManager(ManagerOptions options)
    : daemon_(std::move(options.daemon)),
      configured_shell_(std::move(options.configured_shell)),
      ssh_spool_bytes_(std::move(options.ssh_spool_bytes)),
      sink_(std::move(options.sink)),
      app_db_(std::move(options.app_db)),
      version_(std::move(options.version)),
      hub_(std::move(options.hub)),
      codex_bridge_(std::move(options.codex_bridge)),
      browser_owners_(std::move(options.browser_owners)) {
  // Works on the members, because `options` has been moved from by now. With a database the given
  // sink is wrapped, so whatever is later sent to `sink_` goes through the recording sink first.
  if (app_db_) {
    sink_ = std::make_shared<RecordingSink>(std::move(sink_), app_db_,
                                            codex_bridge_ ? std::optional(codex_bridge_->folder) : std::nullopt);
  }
}

// The monitor threads report to the sink, so they are stopped in the body, while the members are
// still whole.
TerminalManager::~TerminalManager() { stop_monitors(); }

// Makes the state and the monitor thread that follow one session's agent. The state is shared
// between the monitor and the session that is started with it, and the sender is handed out both
// to the session and to the hub. It registers the id with the hub, so a caller that fails
// afterwards must call `forget_session` itself.
std::expected<TerminalManager::AgentLink, TerminalError> TerminalManager::link_agent(
    const std::string& id, std::optional<HarnessId> harness, std::optional<AgentStatus> restored) {
  AgentLink link{std::make_shared<agents::AgentState>(harness), nullptr};
  auto spawned = agents::spawn_agent_monitor(id, link.state, sink_);
  if (!spawned) return std::unexpected(TerminalError::io(std::move(spawned.error())));
  link.monitor = std::move(spawned->sender);
  // Before the hub knows the session, so no hook it delivers comes first.
  if (restored && harness) link.monitor->send(agents::monitor_message::Restore{*restored});
  std::vector<std::unique_ptr<agents::MonitorThread>> ended;
  {
    std::lock_guard lock(monitors_mutex_);
    // Monitors of sessions that are gone have ended; their threads are joined below, unlocked.
    for (auto& monitor : monitors_) {
      if (monitor->finished()) ended.push_back(std::move(monitor));
    }
    // The loop above leaves a null slot for each monitor it moved out. They must go, since both
    // that loop and `stop_monitors` follow the pointers without a check.
    std::erase(monitors_, nullptr);
    monitors_.push_back(std::move(spawned->thread));
  }
  if (hub_) hub_->register_session(id, std::make_shared<agents::MonitorHookSink>(link.monitor));
  return link;
}

// The swap empties the shared list, so a second call, such as the destructor's after
// `drain_at_exit`, finds nothing left to stop.
void TerminalManager::stop_monitors() {
  std::vector<std::unique_ptr<agents::MonitorThread>> monitors;
  {
    std::lock_guard lock(monitors_mutex_);
    monitors.swap(monitors_);
  }
  // Unlocked: a report in hand may reach code that starts a terminal, and so `link_agent`.
  for (auto& monitor : monitors) monitor->stop();
}

// Hands the monitor a reader for the foreground of the session's process. A session without a pid
// gets none, and that is no error.
void TerminalManager::watch_foreground(TerminalSession& session) {
  if (auto pid = session.pid()) session.notify_monitor(agents::monitor_message::Foreground{agents::proc_foreground_reader(*pid)});
}

// The first link that is not null stays for the manager's lifetime; later calls change nothing.
void TerminalManager::set_team_link(std::shared_ptr<SessionTeamLink> link) {
  std::lock_guard lock(team_mutex_);
  if (!team_link_) team_link_ = std::move(link);
}

// Returns a copy of the pointer, so callers use the link without holding `team_mutex_` and it
// cannot be destroyed in the middle of their call.
std::shared_ptr<SessionTeamLink> TerminalManager::team_link() {
  std::lock_guard lock(team_mutex_);
  return team_link_;
}

// Gives every caller working on the same id the same mutex. The table holds only weak pointers, so
// a mutex lives just as long as someone uses it, and dead entries are swept when a new one is
// made. The caller must keep the returned pointer until after it unlocks; declaring it before the
// guard, as `close_session` does, gives that order.
std::shared_ptr<std::mutex> TerminalManager::session_lock(const std::string& id) {
  std::lock_guard lock(op_locks_mutex_);
  if (auto found = op_locks_.find(id); found != op_locks_.end()) {
    if (auto held = found->second.lock()) return held;
  }
  std::erase_if(op_locks_, [](const auto& entry) { return entry.second.expired(); });
  auto made = std::make_shared<std::mutex>();
  op_locks_[id] = made;
  return made;
}

void TerminalManager::enter_browser_owner(const std::string& id, const std::string& worktree) {
  if (browser_owners_) browser_owners_->register_session(id, browser::PageOwner::workspace(worktree));
}

void TerminalManager::forget_browser_owner(const std::string& id) {
  if (browser_owners_) browser_owners_->forget_session(id);
}

// The callback is asked on each call, so the answer can change while the program runs. A missing
// daemon or an unset callback counts as off.
bool TerminalManager::daemon_enabled() const { return daemon_ && daemon_->enabled && daemon_->enabled(); }

// Used for an open row whose session the daemon says it does not hold, while `mark_ended` is for a
// session that was closed or failed to start. Both drop the result of the write, so a database
// error does not stop the caller.
void TerminalManager::mark_lost(const std::string& id) {
  if (app_db_) (void)session_records::mark_lost(*app_db_, id, std::nullopt);
}

void TerminalManager::mark_ended(const std::string& id) {
  if (app_db_) (void)session_records::mark_ended(*app_db_, id, std::nullopt);
}

// A failure is only logged, so the close or failed start that led here keeps its own result.
void TerminalManager::dismiss_session_member(const std::string& id) {
  const std::shared_ptr<SessionTeamLink> link = team_link();
  if (!link) return;
  if (auto done = link->dismiss_member(id); !done) {
    tarn_core::log::error(kLogTarget, "could not dismiss the member of session {}: {}", id, done.error());
  }
}

// The harness is worked out from the command line; with no command the member is given without
// one. As with dismissing, a failure is logged and the session goes on.
void TerminalManager::give_session_member(const std::string& id, const std::string& worktree,
                                          const std::optional<std::string>& command) {
  const std::shared_ptr<SessionTeamLink> link = team_link();
  if (!link) return;
  const auto harness = command ? tarn_core::agents::harness::harness_of_command(*command) : std::nullopt;
  if (auto done = link->give_member(id, worktree, harness); !done) {
    tarn_core::log::error(kLogTarget, "could not give session {} a member: {}", id, done.error());
  }
}

std::expected<TerminalInfo, TerminalError> TerminalManager::create_terminal(const std::string& worktree,
                                                                            std::optional<std::string> command,
                                                                            std::uint16_t cols, std::uint16_t rows,
                                                                            MemberBinding binding) {
  return create_session(new_session_id(), worktree, std::move(command), cols, rows, std::move(binding));
}

// Runs in a fixed order: check the input, write the row, bind the team member, start the terminal.
// Each later step that fails takes back what the earlier ones did. An ephemeral terminal skips
// both the row and the member.
std::expected<TerminalInfo, TerminalError> TerminalManager::create_session(const std::string& id,
                                                                           const std::string& worktree,
                                                                           std::optional<std::string> command,
                                                                           std::uint16_t cols, std::uint16_t rows,
                                                                           MemberBinding binding) {
  // A worktree on a host leaves here before the local checks, so the size and line-break checks
  // below do not cover it.
  if (is_ssh_worktree(worktree)) return create_ssh_session(id, worktree, trimmed_command(std::move(command)), cols, rows, binding);
  // Every terminal takes a size the screen can draw, before anything is recorded.
  if (auto checked = check_size(cols, rows); !checked) return std::unexpected(checked.error());
  command = trimmed_command(std::move(command));
  // The command is typed into the shell: a line break inside would run what follows it too.
  if (command && command->find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(TerminalError::text(
        "A terminal command must be a single line; type commands with line breaks into the terminal itself"));
  }
  // An unset callback and one that returns nothing are treated alike: `shell_or_default` then
  // picks the shell.
  const ShellCommand shell = daemon_host::shell_or_default(configured_shell_ ? configured_shell_() : std::nullopt);
  const std::optional<HarnessId> harness = command ? tarn_core::agents::harness::harness_of_command(*command) : std::nullopt;

  const bool recorded = binding.kind != MemberBinding::Kind::Ephemeral && app_db_;
  if (recorded) {
    SessionRecord row;
    row.id = id;
    row.worktree_path = worktree;
    row.harness = harness ? std::optional<std::string>(std::string(tarn_core::agents::harness::harness_id_str(*harness))) : std::nullopt;
    row.command = command;
    row.shell = shell.program;
    row.started_at = session_records::now_secs();
    // A terminal whose row could not be written still runs.
    (void)session_records::insert_record(*app_db_, row);
  }

  const std::shared_ptr<SessionTeamLink> link = team_link();
  // Starts out as success, so an ephemeral terminal, which takes none of the branches below,
  // passes the check after them. The other kinds need the team link and are refused while it is
  // not set.
  std::expected<void, std::string> bound;
  if (binding.kind != MemberBinding::Kind::Ephemeral && !link) {
    bound = std::unexpected(std::string("the team is not ready"));
  } else if (binding.kind == MemberBinding::Kind::Member) {
    bound = link->attach_member(binding.member_id, id);
  } else if (binding.kind == MemberBinding::Kind::AutoMember) {
    bound = link->give_member(id, worktree, harness);
  }
  if (!bound) {
    // No process exists yet, so ending the row is all there is to take back.
    if (recorded) mark_ended(id);
    return std::unexpected(TerminalError::text(bound.error()));
  }

  auto started = start_local_session(id, worktree, command, shell, cols, rows, std::nullopt);
  if (!started) {
    // An automatic member was made for this session a few lines up and goes with it. A member
    // named by the caller was there before, so it is left alone.
    if (binding.kind == MemberBinding::Kind::AutoMember) dismiss_session_member(id);
    if (recorded) mark_ended(id);
  }
  return started;
}

// Runs a program directly in the place of the shell. It passes no command, so nothing is typed and
// no harness is found, and it writes no row and gives no team member, so the terminal cannot be
// restored from the database later.
std::expected<TerminalInfo, TerminalError> TerminalManager::create_program_terminal(const std::string& folder,
                                                                                    ShellCommand program,
                                                                                    std::uint16_t cols,
                                                                                    std::uint16_t rows) {
  if (auto checked = check_size(cols, rows); !checked) return std::unexpected(checked.error());
  if (program.program.empty()) return std::unexpected(TerminalError::text("no program was given"));
  return start_local_session(new_session_id(), folder, std::nullopt, std::move(program), cols, rows, std::nullopt);
}

// The shared start for new, program and restored terminals. It leaves rows and team members to its
// callers: on failure it takes back only its own hub and browser entries, and the caller must undo
// the rest.
std::expected<TerminalInfo, TerminalError> TerminalManager::start_local_session(const std::string& id,
                                                                                const std::string& worktree,
                                                                                std::optional<std::string> command,
                                                                                ShellCommand shell,
                                                                                std::uint16_t cols,
                                                                                std::uint16_t rows,
                                                                                std::optional<std::string> conversation_id) {
  // The two constants add up to 72: with 71 descriptors free the start is refused, with 72 it goes
  // ahead. If the room cannot be told, the check is skipped.
  if (auto room = tarn_core::descriptors::room(); room && *room < kDescriptorsKeptFree + kDescriptorsPerStart) {
    return std::unexpected(TerminalError::spawn_failed(std::string(tarn_core::descriptors::kOutOfDescriptors)));
  }
  const std::optional<HarnessId> harness = command ? tarn_core::agents::harness::harness_of_command(*command) : std::nullopt;
  // The monitor comes first: a session that could not follow its agent does not start.
  auto agent = link_agent(id, harness);
  if (!agent) return std::unexpected(agent.error());
  enter_browser_owner(id, worktree);
  // Must run on every failure from here on, or the hub and the browser owners would keep an id
  // that has no session.
  const auto undo = [&] {
    if (hub_) hub_->forget_session(id);
    forget_browser_owner(id);
  };
  LaunchSpec spec;
  spec.folder = worktree;
  spec.shell = std::move(shell);
  if (hub_) {
    for (auto& pair : hub_->agent_env(id)) spec.env.push_back(std::move(pair));
  }
  if (daemon_) spec.env.emplace_back("TARN_PTY_DAEMON_DIR", daemon_->folder.string());
  // `command` keeps the line as it was asked for, while `input` is what gets typed. The two can
  // differ: `input` may name the program that was found, or below, the routed Codex line.
  spec.command = command;
  // The agent Tarn found is the one started, whatever PATH the login shell sets.
  spec.input = command ? with_found_program(*command).value_or(*command) : command;
  // Becomes true only when the command was routed and the caller gave a conversation id, so a
  // restored session of another harness never sends the resume message below.
  bool codex_resumes = false;
  if (codex_bridge_ && command) {
    if (auto routed = codex_bridge::route_codex_command(*codex_bridge_, *command)) {
      auto endpoint = codex_bridge::endpoint_path(codex_bridge_->folder, id);
      // An endpoint path that is missing or not UTF-8 skips the whole block. Codex then still
      // starts from the input set above, only without the endpoint.
      if (endpoint && tarn_core::agents::hub_address::is_utf8(endpoint->string())) {
        std::error_code ignored;
        std::filesystem::remove(*endpoint, ignored);  // a stale file would point the title reader at an old port
        spec.env.emplace_back("TARN_CODEX_TITLE_ENDPOINT", endpoint->string());
        spec.env.emplace_back("TARN_CODEX_WORKTREE", worktree);
        // The wrapper starts the Codex Tarn found, whatever PATH the login shell sets.
        if (auto found = tarn_core::process::find_on_path("codex"); found && found->is_absolute()) {
          spec.env.emplace_back("TARN_CODEX_PROGRAM", found->string());
        }
        spec.input = std::move(*routed);
        codex_resumes = conversation_id.has_value();
      }
    }
  }
  spec.cols = cols;
  spec.rows = rows;

  std::unique_ptr<PtyHandles> handles;
  std::error_code ec;
  // A zero size or a folder that does not exist never reaches the daemon. The `ec` overload makes
  // a failed folder check read as false instead of throwing.
  if (daemon_ && cols > 0 && rows > 0 && std::filesystem::is_directory(spec.folder, ec)) {
    handles = daemon_host::create_through_daemon(*daemon_, id, spec);
  }
  // Null handles mean that the daemon was not asked or did not take the session, so the terminal
  // is opened in this process. Only an error here fails the start.
  if (!handles) {
    auto opened = spawn_in_process_pty(spec);
    if (!opened) {
      undo();
      return std::unexpected(opened.error());
    }
    handles = std::move(*opened);
  }
  // Waits until a terminal is open, so a start that failed above never tells the monitor to follow
  // a conversation.
  if (codex_resumes) agent->monitor->send(agents::monitor_message::CodexResume{*conversation_id});
  // The empty fifth value is the start time: this process is new, whereas `rejoin_local_session`
  // passes the saved one.
  auto session = TerminalSession::start({id, worktree, spec, harness, std::nullopt, agent->state, agent->monitor}, sink_,
                                        std::move(handles));
  if (!session) {
    undo();
    return std::unexpected(session.error());
  }
  watch_foreground(**session);
  // Taken once, so the caller and the sink get the same picture. The session enters the table
  // before `on_created`, so a listener that asks for the id at once can find it.
  const TerminalInfo info = (*session)->info();
  insert_live(*session);
  sink_->on_created(info);
  return info;
}

// The one step by which the starts and rejoins here make a session visible. It holds both locks,
// live first, in the same order as `list_sessions` and `rejoin_sessions`; taking them the other
// way round could deadlock.
void TerminalManager::insert_live(const std::shared_ptr<TerminalSession>& session) {
  std::shared_ptr<TerminalSession> replaced;
  {
    // Live before records: a restored session leaves the records in the same
    // step it goes live, so no listing ever sees it twice.
    std::lock_guard lock(live_mutex_);
    std::lock_guard records_lock(records_mutex_);
    auto& slot = live_[session->id()];
    // An older session under the same id is kept in `replaced` until both locks are released, so
    // neither `set_closing` nor its possible destruction runs while they are held.
    replaced = std::exchange(slot, session);
    records_.erase(session->id());
  }
  if (replaced) replaced->set_closing();
}

// Handles three cases: a live session on a host, a live local one, and a saved record with no
// process. The lock for the id is held throughout, so a restore of the same session waits until
// the close is done.
std::expected<void, TerminalError> TerminalManager::close_session(const std::string& id) {
  auto op_lock = session_lock(id);
  std::lock_guard held(*op_lock);
  std::shared_ptr<TerminalSession> session;
  {
    std::lock_guard lock(live_mutex_);
    if (auto found = live_.find(id); found != live_.end()) {
      session = found->second;
      // Leaves the table as soon as it is found, so from here on other calls can no longer reach
      // this session through `live_session`.
      live_.erase(found);
    }
  }
  if (session && session->has_remote_link()) {
    {
      // Back in the table until the host confirms: a failed kill keeps the session.
      std::lock_guard lock(live_mutex_);
      // `emplace` does not overwrite, so an entry that took this id in the meantime would stay.
      live_.emplace(id, session);
    }
    return close_ssh_session(session);
  }
  if (session) {
    if (hub_) hub_->forget_session(id);
    forget_browser_owner(id);
    // Read before the hang-up, which may change the answer. It separates a program that ended
    // earlier, whose session the daemon still keeps, from one that this hang-up ends.
    const bool ended_before = !session->running();
    session->set_closing();
    session->hang_up();
    // A closed terminal is over: its row must not come back as restorable.
    mark_ended(id);
    // The daemon keeps an exited session (its terminal and scrollback) until told.
    if (ended_before && session->daemon_backed() && daemon_) {
      (void)daemon_host::request_expecting_ok(daemon_->folder, pty_daemon::request::Kill{id});
    }
    return {};
  }
  // Copies the record out, so `records_mutex_` is not held during the database or host work that
  // follows.
  std::optional<SessionRecord> record;
  {
    std::lock_guard lock(records_mutex_);
    if (auto found = records_.find(id); found != records_.end()) record = found->second;
  }
  if (!record) return std::unexpected(TerminalError::not_found(id));
  if (is_ssh_worktree(record->worktree_path)) return close_ssh_record(*record);
  if (app_db_) {
    // The database goes first: if it fails, the record stays listed and the close can be tried
    // again. The other way round, the session would vanish now and come back at the next start.
    if (auto forgot = session_records::forget_restorable_record(*app_db_, id); !forgot) {
      return std::unexpected(TerminalError::text(persistence::fmt_database_error(forgot.error())));
    }
  }
  std::lock_guard lock(records_mutex_);
  records_.erase(id);
  return {};
}

// Dismisses only after a successful close, so a session that could not be closed keeps its member.
std::expected<void, TerminalError> TerminalManager::close_and_dismiss(const std::string& id) {
  auto closed = close_session(id);
  if (closed) dismiss_session_member(id);
  return closed;
}

// Listeners hear of the close only when it happened; a failure goes back to the caller alone.
std::expected<void, TerminalError> TerminalManager::close_and_report(const std::string& id) {
  auto closed = close_session(id);
  if (closed) sink_->on_closed(id);
  return closed;
}

// Tells apart a session that is saved but not running, which gives `exited`, from an id in neither
// table, which gives `not_found`. The two locks are taken one after the other, never together. The
// returned pointer keeps the session alive after the unlock, even if it is closed meanwhile.
std::expected<std::shared_ptr<TerminalSession>, TerminalError> TerminalManager::live_session(
    const std::string& id) const {
  {
    std::lock_guard lock(live_mutex_);
    if (auto found = live_.find(id); found != live_.end()) return found->second;
  }
  std::lock_guard lock(records_mutex_);
  if (records_.contains(id)) return std::unexpected(TerminalError::exited());
  return std::unexpected(TerminalError::not_found(id));
}

// Only tells the monitor that a person typed; the bytes reach the terminal through `write_input`.
// The view is copied into a string because the message may outlive the caller's buffer. An id that
// is not live is ignored.
void TerminalManager::note_person_input(const std::string& id, std::string_view bytes) {
  if (auto session = live_session(id)) (*session)->notify_monitor(agents::monitor_message::Typed{std::string(bytes)});
}

std::expected<void, TerminalError> TerminalManager::write_input(const std::string& id, std::string_view bytes) {
  auto session = live_session(id);
  if (!session) return std::unexpected(session.error());
  auto wrote = (*session)->write_input(bytes);
  // Typing wakes a hibernated session; the daemon resumes it on input.
  if (wrote) (*session)->set_hibernated(false);
  return wrote;
}

std::expected<void, TerminalError> TerminalManager::resize_session(const std::string& id, std::uint16_t cols,
                                                                   std::uint16_t rows) {
  // Checked before the lookup, so a bad size is refused the same way for every id.
  if (auto checked = check_size(cols, rows); !checked) return checked;
  auto session = live_session(id);
  if (!session) return std::unexpected(session.error());
  return (*session)->resize(cols, rows);
}

std::expected<TerminalSnapshot, TerminalError> TerminalManager::snapshot(const std::string& id) const {
  auto session = live_session(id);
  if (!session) return std::unexpected(session.error());
  return (*session)->snapshot();
}

std::expected<void, TerminalError> TerminalManager::mark_agent_seen(const std::string& id) {
  auto session = live_session(id);
  if (!session) return std::unexpected(session.error());
  (*session)->notify_seen();
  return {};
}

// A live session's title comes from its database row. A missing row or a failed read leaves the
// title as it was and does not fail the call. The pointer is copied first, so the live lock is
// free during the read.
std::expected<TerminalInfo, TerminalError> TerminalManager::session_info(const std::string& id) const {
  std::shared_ptr<TerminalSession> session;
  {
    std::lock_guard lock(live_mutex_);
    if (auto found = live_.find(id); found != live_.end()) session = found->second;
  }
  if (session) {
    TerminalInfo info = session->info();
    if (app_db_) {
      if (auto row = persistence::load_terminal_session(*app_db_, id); row && *row) info.title = (*row)->agent_title;
    }
    return info;
  }
  std::lock_guard lock(records_mutex_);
  if (auto found = records_.find(id); found != records_.end()) return record_info(found->second);
  return std::unexpected(TerminalError::not_found(id));
}

// Copies both tables while the two locks are held together, so a session moving from the records
// to the live table shows up exactly once. The slower work, asking the sessions and the database,
// comes after the unlock.
std::vector<TerminalInfo> TerminalManager::list_sessions() const {
  std::vector<std::shared_ptr<TerminalSession>> sessions;
  std::vector<SessionRecord> records;
  {
    std::lock_guard live_lock(live_mutex_);
    for (const auto& [id, session] : live_) sessions.push_back(session);
    std::lock_guard records_lock(records_mutex_);
    for (const auto& [id, record] : records_) records.push_back(record);
  }
  struct Listed {
    TerminalInfo info;
    std::optional<std::int64_t> position;
  };
  std::vector<Listed> listed;
  // Live sessions go in first and records after them. The loop below relies on this: an index
  // under `sessions.size()` means a live one.
  for (const auto& session : sessions) listed.push_back({session->info(), std::nullopt});
  for (const auto& record : records) listed.push_back({record_info(record), std::nullopt});
  if (app_db_) {
    for (std::size_t i = 0; i < listed.size(); ++i) {
      auto row = session_records::listed_row(*app_db_, listed[i].info.id);
      // A session without a readable row, such as an ephemeral terminal, keeps its place in the
      // list but gets no position.
      if (!row || !*row) continue;
      listed[i].position = (*row)->position;
      // A live session's own info has no title; a record's is already the saved one.
      if (i < sessions.size()) listed[i].info.title = std::move((*row)->agent_title);
    }
  }
  // Opening order, so tabs come back where they were; sessions without a row keep their place after them.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    // Two entries without a position compare as equal, and the stable sort then keeps their order.
    // With A at 3, B without a position and C at 1, the result is C, A, B.
    if (a.position && b.position) return *a.position < *b.position;
    return a.position.has_value() && !b.position.has_value();
  });
  std::vector<TerminalInfo> out;
  out.reserve(listed.size());
  for (auto& entry : listed) out.push_back(std::move(entry.info));
  return out;
}

// Counts only running sessions that the local daemon holds; those on a host and those that have
// exited are left out. The sum is capped at the 32-bit limit rather than wrapping round.
std::uint32_t TerminalManager::count_daemon_sessions() const {
  std::lock_guard lock(live_mutex_);
  std::uint64_t count = 0;
  for (const auto& [id, session] : live_) {
    count += session->daemon_backed() && !session->has_remote_link() && session->running() ? 1 : 0;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
}

// Puts a session to sleep only if it runs in the local daemon, its agent is not working and no
// browser tool runs for it. The flag is set after the daemon agrees, so a refused request leaves
// it alone; `write_input` clears it again.
std::expected<void, TerminalError> TerminalManager::hibernate_session(const std::string& id) {
  auto session = live_session(id);
  if (!session) return std::unexpected(session.error());
  if (!(*session)->running()) return std::unexpected(TerminalError::exited());
  if (!(*session)->daemon_backed() || (*session)->has_remote_link()) {
    return std::unexpected(TerminalError::text("only a terminal in the background process can sleep"));
  }
  if ((*session)->info().agent_status == AgentStatus::Working) {
    return std::unexpected(TerminalError::text("the agent is working in this terminal"));
  }
  if (hub_ && hub_->tool_call_running(id)) {
    return std::unexpected(TerminalError::text("a browser tool is running for this terminal"));
  }
  if (!daemon_) return std::unexpected(TerminalError::text("the background process is off"));
  if (auto done = daemon_host::request_expecting_ok(daemon_->folder, pty_daemon::request::Hibernate{id}); !done) {
    return std::unexpected(TerminalError::text(done.error()));
  }
  (*session)->set_hibernated(true);
  return {};
}

// Brings back a saved session under its old id. A live session on a host restarts from its
// database row, a record on a host goes the SSH way, and a local record gets a fresh process. It
// takes the same lock as `close_session`.
std::expected<TerminalInfo, TerminalError> TerminalManager::restore_session(const std::string& id,
                                                                            bool auto_approve,
                                                                            const config::LaunchArguments& arguments) {
  auto op_lock = session_lock(id);
  std::lock_guard held(*op_lock);
  const TerminalError refused = TerminalError::text(fmt::format("terminal {} cannot be restored", id));
  std::optional<SessionRecord> record;
  std::shared_ptr<TerminalSession> live;
  {
    std::lock_guard lock(live_mutex_);
    if (auto found = live_.find(id); found != live_.end()) live = found->second;
  }
  if (live) {
    // Only a terminal on a host ends restorably while it is still listed.
    if (!live->has_remote_link() || !live->info().restorable || !app_db_) return std::unexpected(refused);
    // A session that is still live is not in `records_`, so what is needed for the restart is read
    // from the database.
    auto row = persistence::load_terminal_session(*app_db_, id);
    if (!row || !*row) return std::unexpected(refused);
    SessionRecord saved;
    saved.id = id;
    saved.worktree_path = (*row)->worktree_path;
    saved.harness = (*row)->harness;
    saved.command = (*row)->command;
    saved.shell = (*row)->shell;
    saved.started_at = (*row)->started_at;
    // The old session still knows its size, so the new one takes it over; a plain record has none
    // and starts at 80 by 24.
    const auto [cols, rows] = live->size();
    return restore_ssh_session(id, saved, cols, rows);
  }
  {
    std::lock_guard lock(records_mutex_);
    if (auto found = records_.find(id); found != records_.end()) record = found->second;
  }
  if (!record) return std::unexpected(refused);
  if (is_ssh_worktree(record->worktree_path)) return restore_ssh_session(id, *record, 80, 24);
  if (auto checked = check_worktree_target(record->worktree_path); !checked) return std::unexpected(checked.error());

  // The line is built anew from the harness, not taken from the saved command, so the current
  // launch arguments and approval choice apply. A row without a known harness leaves this empty:
  // it comes back as a bare shell, and its saved command is not run again.
  std::optional<std::string> command;
  if (auto harness = record->harness ? tarn_core::agents::harness::parse_harness_id(*record->harness) : std::nullopt) {
    std::string line = build_launch_line_default(*harness, auto_approve, arguments);
    if (record->resume_id) line += " " + resume_words(*harness, *record->resume_id);
    command = std::move(line);
  }
  auto started = start_local_session(id, record->worktree_path, command, ShellCommand{record->shell, {}}, 80, 24,
                                     record->resume_id);
  // On failure the row and the record stay as they were, so the restore can be tried again. On
  // success `insert_live` has already taken the record out, and only then is the row reset.
  if (!started) return started;
  if (app_db_) (void)session_records::reset_for_restore(*app_db_, id);
  give_session_member(id, record->worktree_path, command);
  return started;
}

// Attaches to a session the daemon still runs instead of starting a program. Attaching comes
// first, so no monitor or hub entry is made for a session that is not there. Unlike
// `start_local_session` it does not report `on_created`, and the caller decides what a failure
// means for the row.
std::expected<void, std::string> TerminalManager::rejoin_local_session(const SessionRecord& record) {
  if (!daemon_) return std::unexpected(std::string("the daemon is off"));
  auto connection = daemon_host::open_connection(daemon_->folder);
  if (!connection) return std::unexpected(std::string("the daemon does not run the session"));
  auto handles =
      daemon_host::attach_daemon_pty(std::move(*connection), daemon_->folder, record.id, 80, 24, daemon_->scrollback_rows);
  if (!handles) return std::unexpected(std::string("the daemon does not run the session"));
  LaunchSpec spec;
  spec.folder = record.worktree_path;
  spec.shell = ShellCommand{record.shell, {}};
  spec.command = record.command;
  const std::optional<HarnessId> harness = record.harness ? tarn_core::agents::harness::parse_harness_id(*record.harness) : std::nullopt;
  // The agent reads as it last did; hooks held while the desktop was away follow.
  auto agent = link_agent(record.id, harness, session_records::saved_agent_status(record));
  if (!agent) return std::unexpected(agent.error().message());
  // A Codex wrapper still running in the session keeps its endpoint file; its title is followed again.
  if (harness == HarnessId::Codex && record.resume_id && codex_bridge_) {
    std::error_code ec;
    if (auto endpoint = codex_bridge::endpoint_path(codex_bridge_->folder, record.id);
        endpoint && std::filesystem::exists(*endpoint, ec)) {
      agent->monitor->send(agents::monitor_message::CodexResume{*record.resume_id});
    }
  }
  enter_browser_owner(record.id, record.worktree_path);
  auto session = TerminalSession::start(
      {record.id, record.worktree_path, spec, harness, clamp_secs(record.started_at), agent->state, agent->monitor}, sink_,
      std::move(*handles));
  if (!session) {
    if (hub_) hub_->forget_session(record.id);
    forget_browser_owner(record.id);
    return std::unexpected(session.error().message());
  }
  watch_foreground(**session);
  // Hooks that came while the desktop was away waited in the daemon.
  for (const auto& held : daemon_host::take_held_events(daemon_->folder, record.id)) {
    auto kind = tarn_core::agents::harness::parse_harness_id(held.harness);
    auto payload = tarn_core::json::parse(held.payload);
    if (kind && payload) (*session)->notify_monitor(agents::monitor_message::Hook{*kind, std::move(*payload)});
  }
  insert_live(*session);
  return {};
}

// Sorts out at startup what is left from the last run: open rows are rejoined or marked, sessions
// from outside are taken in, daemon sessions that nobody claims are killed, and restorable rows
// become records. The one-task workers given here are neither rejoined, marked, listed nor given a
// member by this function.
void TerminalManager::rejoin_sessions(const std::set<std::string>& one_task_workers) {
  const bool enabled = daemon_enabled();
  if (enabled && !daemon_host::daemon_version_current(daemon_->folder, version_)) {
    // A daemon of another version is shut down only when it answers that it holds no sessions;
    // otherwise it goes on as it is.
    if (auto ids = daemon_host::list_daemon_sessions(daemon_->folder); ids && ids->empty()) {
      daemon_host::shutdown_daemon(daemon_->folder);
    }
  }
  // Without a database there are no rows to compare with, so nothing is rejoined and, just as
  // important, nothing is taken for an orphan.
  if (!app_db_) return;

  // A failed read is not "no rows": the orphan step would kill every live session.
  auto open_rows = session_records::list_open_records(*app_db_);
  if (!open_rows) {
    tarn_core::log::error(kLogTarget, "Terminal rejoin was skipped: the open sessions could not be read: {}",
                          persistence::fmt_database_error(open_rows.error()));
    return;
  }
  // An unanswered list is not an empty daemon: its sessions are left as they are.
  std::optional<std::vector<std::string>> daemon_ids = std::vector<std::string>{};
  if (enabled) {
    daemon_ids = daemon_host::list_daemon_sessions(daemon_->folder);
    if (!daemon_ids) {
      tarn_core::log::error(kLogTarget, "the terminal daemon did not list its sessions; local sessions were left as they are");
    }
  }
  const std::set<std::string> held = daemon_ids ? std::set<std::string>(daemon_ids->begin(), daemon_ids->end())
                                                : std::set<std::string>{};

  std::set<std::string> claimed;
  std::vector<SessionRecord> ssh_rows;
  for (const SessionRecord& row : *open_rows) {
    // Claimed before the worker check, so a one-task worker's session in the daemon is not killed
    // as an orphan below.
    claimed.insert(row.id);
    if (one_task_workers.contains(row.id)) continue;
    if (is_ssh_worktree(row.worktree_path)) {
      ssh_rows.push_back(row);
    } else if (held.contains(row.id)) {
      if (auto rejoined = rejoin_local_session(row); !rejoined) {
        std::fprintf(stderr, "tarn: could not rejoin session %s: %s\n", row.id.c_str(), rejoined.error().c_str());
        mark_ended(row.id);
      }
    } else if (daemon_ids) {
      mark_lost(row.id);
    }
  }

  // Runs whatever the daemon answered, since these sessions live on their hosts.
  rejoin_ssh_rows(ssh_rows);

  std::set<std::string> adopted;
  if (enabled && daemon_ids) {
    for (const auto& outside : daemon_host::list_outside_sessions(daemon_->folder).value_or(std::vector<pty_daemon::OutsideSession>{})) {
      SessionRecord row;
      row.id = outside.id;
      row.worktree_path = outside.cwd;
      row.shell = outside.program;
      row.started_at = session_records::now_secs();
      (void)session_records::insert_record(*app_db_, row);
      // The daemon is told to hand the session over only after it has been rejoined here. An id in
      // `adopted` is spared by the orphan step.
      if (auto rejoined = rejoin_local_session(row); rejoined) {
        (void)daemon_host::request_expecting_ok(daemon_->folder, pty_daemon::request::Adopt{outside.id});
        adopted.insert(outside.id);
      } else {
        std::fprintf(stderr, "tarn: could not show session %s: %s\n", row.id.c_str(), rejoined.error().c_str());
        mark_ended(row.id);
      }
    }
    std::vector<std::string> orphans;
    for (const auto& id : *daemon_ids) {
      // If the daemon lists a, b and c, a row claims a, and b was just adopted, only c is killed.
      if (!claimed.contains(id) && !adopted.contains(id)) orphans.push_back(id);
    }
    if (!orphans.empty()) daemon_host::kill_daemon_sessions(daemon_->folder, orphans);
  }

  // Read after the marking above, so it sees the rows as they stand now.
  auto restorable = session_records::load_restorable_records(*app_db_);
  if (!restorable) {
    tarn_core::log::error(kLogTarget, "the restorable sessions could not be read: {}",
                          persistence::fmt_database_error(restorable.error()));
    return;
  }
  // Every session that came back keeps or gets its Team member, adopted ones included.
  if (auto open_again = session_records::list_open_records(*app_db_)) {
    for (const SessionRecord& row : *open_again) {
      if (!one_task_workers.contains(row.id)) give_session_member(row.id, row.worktree_path, row.command);
    }
  }
  for (const SessionRecord& row : *restorable) {
    if (!one_task_workers.contains(row.id)) give_session_member(row.id, row.worktree_path, row.command);
  }
  std::lock_guard live_lock(live_mutex_);
  std::lock_guard lock(records_mutex_);
  for (SessionRecord& row : *restorable) {
    if (one_task_workers.contains(row.id)) continue;
    // A session that went live must not be listed as a record too. Holding both locks keeps that
    // true while the table is filled. The rows are moved out here, so this has to stay the last
    // use of `restorable`.
    if (live_.contains(row.id)) continue;
    records_[row.id] = std::move(row);
  }
}

// Without a daemon the default status is returned. Outcome 2 is reported as idle without asking;
// for any other value the daemon is probed now, with `outcome_mutex` held meanwhile.
daemon_host::DaemonStatus TerminalManager::daemon_status() const {
  if (!daemon_) return {};
  daemon_host::DaemonStatus status;
  status.sessions = count_daemon_sessions();
  status.enabled = daemon_enabled();
  std::lock_guard lock(daemon_->outcome_mutex);
  if (daemon_->outcome == 2) {
    status.state = daemon_host::DaemonState::Idle;
  } else {
    status.state = pty_daemon::client::probe(daemon_->folder) ? daemon_host::DaemonState::Connected
                                                              : daemon_host::DaemonState::Degraded;
  }
  return status;
}

std::optional<std::uint32_t> TerminalManager::daemon_memory_mib() const {
  if (!daemon_) return std::nullopt;
  return daemon_host::daemon_memory_mib(daemon_->folder);
}

// A daemon that gives no usage reads the same as no daemon at all: null.
std::optional<pty_daemon::client::DaemonUsage> TerminalManager::daemon_usage() const {
  if (!daemon_) return std::nullopt;
  auto usage = pty_daemon::client::daemon_usage(daemon_->folder, std::chrono::seconds(2));
  if (!usage) return std::nullopt;
  return std::move(*usage);
}

// Splits the live sessions into three groups: those on a host, daemon sessions the user's setting
// keeps, and the rest, which are hung up. Rows are marked as open at quit rather than ended,
// unlike in `close_session`.
void TerminalManager::drain_at_exit() {
  // Read once, so the sorting of the sessions and the daemon shutdown below follow the same
  // choice.
  const bool keep = keep_sessions_;
  std::map<std::string, std::shared_ptr<TerminalSession>> sessions;
  std::vector<std::shared_ptr<TerminalSession>> on_hosts;
  std::vector<std::shared_ptr<TerminalSession>> kept;
  {
    // A terminal that goes on without us stays listed: until the process ends,
    // what asks after it (a Team's worker checks) hears that it still runs.
    std::lock_guard lock(live_mutex_);
    for (auto it = live_.begin(); it != live_.end();) {
      if (it->second->has_remote_link()) {
        on_hosts.push_back(it->second);
        ++it;
      } else if (keep && it->second->daemon_backed()) {
        kept.push_back(it->second);
        ++it;
      } else {
        // The iterator moves on before its node leaves the map; advancing it afterwards would use
        // an iterator that no longer belongs to `live_`.
        sessions.insert(live_.extract(it++));
      }
    }
  }
  // It stays on its host whatever the choice; the next start rejoins it.
  for (const auto& session : on_hosts) {
    if (app_db_ && session->running()) (void)session_records::mark_open_at_quit(*app_db_, session->id());
    session->leave_running();
  }
  for (const auto& session : kept) session->leave_running();
  for (const auto& [id, session] : sessions) {
    // The row is marked before the hang-up, while the program has not yet been told to end.
    if (app_db_) (void)session_records::mark_open_at_quit(*app_db_, id);
    session->set_closing();
    session->hang_up();
  }
  // Comes after the hang-ups, so the sessions that are not kept are told to end before their
  // daemon goes.
  if (!keep && daemon_) daemon_host::shutdown_daemon(daemon_->folder);
  // The forced kill of a program that ignores the hang-up comes from a thread
  // of ours: the program would outlive the desktop if we ended first.
  pty_daemon::process_group::wait_for_reapers();
  // Stopped last, so the monitors are still there for reports while the sessions above come to an
  // end.
  stop_monitors();
}

void shutdown_sessions(TerminalManager& manager) { manager.drain_at_exit(); }

}  // namespace tarn::terminal
