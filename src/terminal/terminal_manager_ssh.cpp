// The terminal manager's terminals in SSH worktrees: their checks, start on
// the host, close, restore and start-up rejoin.

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/agents/harness.hpp"
#include "core/log.hpp"
#include "core/text_rules.hpp"
#include "remote/remote_request.hpp"
#include "remote_wire/answers.hpp"
#include "terminal/remote_pty.hpp"
#include "terminal/terminal_manager.hpp"
#include "workspace/worktree_target.hpp"

namespace tarn::terminal {
namespace {

namespace sc = remote::server_connection;
namespace harness = tarn_core::agents::harness;
constexpr std::string_view kLogTarget = "tarn_ide_lib::terminal::terminal_manager";
constexpr std::string_view kNotAvailable = "SSH worktrees are not available";
constexpr std::size_t kMaxSshCommand = 2048;
// Upper bound for both columns and rows: 4096 is accepted, 4097 is refused, and so is 0.
constexpr std::uint16_t kSshMaxDimension = 4096;

// Longer than 2048 bytes, or holding a code point below U+0020, DEL, or a C1
// control (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F").
bool unfit_remote_command(std::string_view text) {
  // The limit counts bytes, not characters: 2048 bytes pass and 2049 do not, so text with
  // multi-byte characters reaches it sooner.
  if (text.size() > kMaxSshCommand) return true;
  return tarn_core::text::has_control_bytes(text);
}

// Builds what a terminal's reader needs from the manager's shared objects. The hub and the sink
// are held strongly, so they live at least as long as the context.
remote_pty::ReaderContext reader_context(const std::shared_ptr<tarn_core::agents::HookHub>& hub,
                                         const std::shared_ptr<remote::RemoteState>& remote,
                                         const std::shared_ptr<SessionRecordSink>& sink) {
  remote_pty::ReaderContext context;
  context.hub = hub;
  context.output_dropped = [sink](const std::string& session, std::optional<std::uint64_t> bytes) {
    sink->on_output_dropped(session, bytes);
  };
  // Held weakly so that a reader still running does not keep the SSH state alive; once that state
  // is gone the lookup answers null. The route is looked up at each call, not stored.
  context.tools = [weak = std::weak_ptr<remote::RemoteState>(remote)]() -> std::shared_ptr<remote::AgentToolRoute> {
    auto held = weak.lock();
    return held ? held->agent_tools() : nullptr;
  };
  return context;
}

}  // namespace

// One counted use of a checkout in `checkout_uses`, given back by the destructor. The count is
// raised by `check_worktree_target`, not by the constructor, so a lease made elsewhere would give
// back a use nobody took. Holding `remote` keeps the map and its lock alive until then.
struct TerminalManager::CheckoutLease {
  std::shared_ptr<remote::RemoteState> remote;
  std::string checkout_id;
  CheckoutLease(std::shared_ptr<remote::RemoteState> held, std::string id)
      : remote(std::move(held)), checkout_id(std::move(id)) {}
  // A copy would give the same use back twice.
  CheckoutLease(const CheckoutLease&) = delete;
  CheckoutLease& operator=(const CheckoutLease&) = delete;
  ~CheckoutLease() {
    std::lock_guard lock(remote->checkout_uses_lock);
    auto found = remote->checkout_uses.find(checkout_id);
    if (found == remote->checkout_uses.end()) return;
    // The last use removes the entry, so a checkout without uses has no key instead of a zero.
    // With two leases the count goes from 2 to 1, then the entry is erased.
    if (found->second <= 1) {
      remote->checkout_uses.erase(found);
    } else {
      --found->second;
    }
  }
};

void TerminalManager::set_remote_registry(std::shared_ptr<remote::RemoteState> remote) {
  std::lock_guard lock(remote_mutex_);
  // The first registry that is not null stays for the manager's life; passing null leaves the
  // place free for a later call.
  if (!remote_) remote_ = std::move(remote);
}

std::shared_ptr<remote::RemoteState> TerminalManager::remote_registry() const {
  std::lock_guard lock(remote_mutex_);
  // Returns a shared copy, so callers work on the registry without holding `remote_mutex_`.
  return remote_;
}

std::expected<std::shared_ptr<TerminalManager::CheckoutLease>, TerminalError> TerminalManager::check_worktree_target(
    const std::string& worktree) {
  // A null lease is success and means a local worktree: callers test the expected, not the pointer
  // inside it.
  if (!workspace::worktree_target::is_ssh_worktree(worktree)) return nullptr;
  auto checkout_id = remote::parse_ssh_worktree_id(worktree);
  if (!checkout_id) return std::unexpected(TerminalError::text("The SSH worktree identifier is invalid"));
  auto remote = remote_registry();
  if (!remote) return std::unexpected(TerminalError::text(std::string(kNotAvailable)));
  // Held until the use is counted, so no change made under this lock can come between finding the
  // checkout and counting it. The order is `registry_lock` first, then `checkout_uses_lock`;
  // taking them the other way round elsewhere could deadlock.
  std::lock_guard registry_lock(remote->registry_lock);
  if (auto resolved = remote::registry::resolve_checkout(remote->registry, *checkout_id); !resolved) {
    return std::unexpected(TerminalError::text(resolved.error()));
  }
  {
    std::lock_guard uses_lock(remote->checkout_uses_lock);
    ++remote->checkout_uses[*checkout_id];
  }
  // Made in place: a temporary lease would give its use back on the way.
  return std::make_shared<CheckoutLease>(std::move(remote), std::move(*checkout_id));
}

std::expected<remote::SshWorktree, std::string> TerminalManager::ssh_target(const std::string& worktree) const {
  auto remote = remote_registry();
  // A missing registry is passed on as null together with the text to answer in that case, so this
  // method has no check of its own.
  auto target = remote::resolve_worktree_target(remote.get(), worktree, kNotAvailable);
  if (!target) return std::unexpected(std::move(target.error()));
  // A worktree can also resolve to a target that is not SSH; it is refused here, so callers can
  // use the slot and the checkout without another test.
  auto* ssh = std::get_if<remote::SshWorktree>(&*target);
  if (!ssh) return std::unexpected(std::string("A registered SSH worktree is required"));
  return std::move(*ssh);
}

std::expected<void, std::string> TerminalManager::kill_remote_terminal(sc::ConnectionSlot& slot,
                                                                       const std::string& id) {
  // Closing a window's worth of terminals sends a burst of these: they wait in line for room on the link.
  auto killed = sc::call_value_queued(slot, remote_wire::Request{remote_wire::request::TerminalKill{id}});
  // The answer's value is not looked at: an error here means the request itself did not get
  // through.
  if (!killed) return std::unexpected(sc::fmt_connection_error(killed.error()));
  return {};
}

bool TerminalManager::ssh_worktree_in_use(const std::string& worktree) const {
  if (!remote::parse_ssh_worktree_id(worktree)) return false;
  {
    // `live_mutex_` stays held while the records are searched, so both maps are seen in one state.
    // The order is `live_mutex_`, then `records_mutex_`, and other code that needs both must keep
    // to it. The database is read after both are released.
    std::lock_guard lock(live_mutex_);
    for (const auto& [id, session] : live_) {
      if (session->worktree_path() != worktree) continue;
      const TerminalInfo info = session->info();
      // A live entry whose program has ended and that cannot be restored does not hold the
      // worktree by itself; an open row for it still does, further down.
      if (info.running || info.restorable) return true;
    }
    std::lock_guard records_lock(records_mutex_);
    for (const auto& [id, record] : records_) {
      if (record.worktree_path == worktree) return true;
    }
  }
  if (!app_db_) return false;
  auto open = session_records::list_open_records(*app_db_);
  // Rows that cannot be read count as in use, so a database error never makes a worktree look
  // free.
  if (!open) return true;
  for (const auto& row : *open) {
    if (row.worktree_path == worktree) return true;
  }
  return false;
}

std::expected<TerminalInfo, TerminalError> TerminalManager::create_ssh_session(const std::string& id,
                                                                               const std::string& worktree,
                                                                               std::optional<std::string> command,
                                                                               std::uint16_t cols,
                                                                               std::uint16_t rows,
                                                                               const MemberBinding& binding) {
  // The lease lives until this method returns, so the checkout stays counted as in use through the
  // whole start, failed or not.
  auto lease = check_worktree_target(worktree);
  if (!lease) return std::unexpected(lease.error());
  auto target = ssh_target(worktree);
  if (!target) return std::unexpected(TerminalError::text(target.error()));
  // `op_locks_` keeps just a weak pointer, so this shared one keeps the mutex alive. It is
  // declared before the guard `held` and therefore outlives it. Fetching it does not lock it; the
  // checks below run before the lock is taken.
  auto op_lock = session_lock(id);
  if (binding.kind == MemberBinding::Kind::Ephemeral) {
    return std::unexpected(TerminalError::text("An SSH terminal must belong to a persistent Team member"));
  }
  if (cols == 0 || rows == 0 || cols > kSshMaxDimension || rows > kSshMaxDimension) {
    return std::unexpected(TerminalError::invalid_size());
  }
  if (command && unfit_remote_command(*command)) {
    return std::unexpected(TerminalError::text(
        "Run commands longer than 2048 bytes or containing control characters in the SSH shell"));
  }
  std::lock_guard held(*op_lock);
  const std::optional<HarnessId> agent = command ? harness::harness_of_command(*command) : std::nullopt;

  // The row names the terminal on the host: without it a later start could
  // not find the terminal again, so nothing starts.
  const std::string unsaved = "Could not save the SSH terminal identity; nothing was started.";
  if (!app_db_) return std::unexpected(TerminalError::text(unsaved));
  SessionRecord row;
  row.id = id;
  row.worktree_path = worktree;
  row.harness = agent ? std::optional<std::string>(std::string(harness::harness_id_str(*agent))) : std::nullopt;
  row.command = command;
  row.shell = "ssh";
  row.started_at = session_records::now_secs();
  (void)session_records::insert_record(*app_db_, row);
  // The result of the insert is ignored because this read decides: the start goes on only when the
  // row can be read back.
  if (auto saved = persistence::load_terminal_session(*app_db_, id); !saved || !*saved) {
    return std::unexpected(TerminalError::text(unsaved));
  }

  const std::shared_ptr<SessionTeamLink> link = team_link();
  std::expected<void, std::string> bound;
  // From here on the row exists, so each failure must end it; otherwise it would stay open for a
  // terminal that never started.
  if (!link) {
    bound = std::unexpected(std::string("the team is not ready"));
  } else if (binding.kind == MemberBinding::Kind::Member) {
    // An existing member is bound together with the worktree so that the link can check they
    // belong together; the other branch asks for a member made for this session.
    bound = link->attach_ssh_member(binding.member_id, id, worktree);
  } else {
    bound = link->give_member(id, worktree, agent);
  }
  if (!bound) {
    mark_ended(id);
    return std::unexpected(TerminalError::text(bound.error()));
  }
  auto started = create_ssh_terminal(id, worktree, command, *target, false, cols, rows, nullptr);
  if (!started) {
    // Only a member created for this session is dismissed. One the caller named existed before and
    // stays.
    if (binding.kind == MemberBinding::Kind::AutoMember) dismiss_session_member(id);
    mark_ended(id);
  }
  return started;
}

std::expected<TerminalInfo, TerminalError> TerminalManager::create_ssh_terminal(
    const std::string& id, const std::string& worktree, const std::optional<std::string>& command,
    const remote::SshWorktree& target, bool rejoin, std::uint16_t cols, std::uint16_t rows,
    const SessionRecord* record) {
  auto remote = remote_registry();
  if (!remote) return std::unexpected(TerminalError::text(std::string(kNotAvailable)));
  std::optional<HarnessId> agent = command ? harness::harness_of_command(*command) : std::nullopt;
  // The saved harness wins over the one read from the command, so a rejoined terminal keeps the
  // agent its row names. A record without one falls back to the command.
  if (record && record->harness) agent = harness::parse_harness_id(*record->harness);
  // The monitor is linked before anything is asked of the host, so a failure here leaves no remote
  // terminal behind.
  auto agent_link = link_agent(id, agent, record ? session_records::saved_agent_status(*record) : std::nullopt);
  if (!agent_link) return std::unexpected(agent_link.error());
  enter_browser_owner(id, worktree);
  // Undoes the hub and browser registrations made above. Each failure exit below has to call it,
  // or the id would stay registered without a live session.
  const auto forget = [&] {
    if (hub_) hub_->forget_session(id);
    forget_browser_owner(id);
  };

  // The registry's own terminal host is used when it has one; otherwise one is made for this
  // terminal with the same kind of reader context.
  std::shared_ptr<remote::RemoteTerminalHost> host = remote->terminal_host();
  if (!host) host = remote_pty::make_terminal_host(reader_context(hub_, remote, sink_));
  const remote::PtySize size{cols, rows};
  std::shared_ptr<remote_pty::RemoteSession> session;
  if (rejoin) {
    auto attached = sc::create_remote_terminal(*host, target.slot, id, size);
    if (!attached) {
      forget();
      return std::unexpected(TerminalError::text(attached.error()));
    }
    // The cast gives null for another session type, which then ends in the shared `!session` check
    // below.
    session = std::dynamic_pointer_cast<remote_pty::RemoteSession>(*attached);
  } else {
    // An agent reports its status through hooks on the host: they go in place first.
    if (agent) {
      if (auto ready =
              sc::call_value_queued(*target.slot, remote_wire::Request{remote_wire::request::EnsureAgent{*agent}});
          !ready) {
        // Missing hooks do not stop the start: the terminal still opens and the failure is just
        // logged.
        tarn_core::log::warn(kLogTarget, "the agent hooks of terminal {} are not in place on the host: {}", id,
                             sc::fmt_connection_error(ready.error()));
      }
    }
    remote_wire::request::TerminalCreate create{id, target.checkout.checkout.path, "", {},
                                                {{"COLORTERM", "truecolor"}, {"TERM_PROGRAM", "tarn-ide"}},
                                                cols, rows};
    // The setting is read at each create, so a change applies to terminals opened later. Without
    // one the value is 64 << 20, which is 67,108,864 bytes or 64 MiB.
    create.spool_bytes = ssh_spool_bytes_ ? ssh_spool_bytes_() : kDefaultSshSpoolBytes;
    // Opening many terminals at once sends a burst of these: they wait in line for room on the link.
    auto created =
        sc::call_queued<remote_wire::TerminalCreated>(*target.slot, remote_wire::Request{std::move(create)});
    if (!created) {
      forget();
      return std::unexpected(TerminalError::text(sc::fmt_connection_error(created.error())));
    }
    // The terminal already runs on the host at this point. If its reader cannot be started,
    // `session` stays null and the block below kills the terminal again.
    auto spawned = remote_pty::spawn_session_reader(target.slot, id, size, created->pid, reader_context(hub_, remote, sink_));
    if (spawned) session = std::move(*spawned);
  }
  if (!session) {
    forget();
    // Only a terminal created by this call is killed. A rejoined one was running before, so a
    // failure on the desktop's side must leave it and its program alone.
    if (!rejoin) (void)kill_remote_terminal(*target.slot, id);
    return std::unexpected(TerminalError::io("the remote terminal's reader did not start"));
  }

  LaunchSpec spec;
  spec.folder = worktree;
  spec.shell = ShellCommand{"ssh", {}};
  // A record's command goes into the spec for display and later restores, but a rejoin sends no
  // input: the program is already running, and typing the command again would reach that program.
  spec.command = record ? record->command : command;
  spec.cols = cols;
  spec.rows = rows;
  // The host's login shell runs the command; an agent program replaces it.
  if (!rejoin && command) spec.input = agent ? "exec " + *command : *command;
  std::optional<tarn_core::UnixSecs> started_at;
  // The saved time is narrowed only when it fits: 0, negative values and values above
  // 4,294,967,295 leave `started_at` empty instead of wrapping round to a wrong time.
  if (record && record->started_at > 0 && record->started_at <= UINT32_MAX) {
    started_at = static_cast<tarn_core::UnixSecs>(record->started_at);
  }
  // The session is given the same per-id mutex that create and rejoin hold while they call this
  // method. It is only handed over here; locking it in this method would block for good.
  auto started = TerminalSession::start({id, worktree, spec, agent, started_at, agent_link->state, agent_link->monitor,
                                         session_lock(id)},
                                        sink_, remote_pty::remote_handles(session, host));
  if (!started) {
    forget();
    if (!rejoin) (void)kill_remote_terminal(*target.slot, id);
    return std::unexpected(started.error());
  }
  const TerminalInfo info = (*started)->info();
  // The session goes into the live map before the sink hears of it, so a listener that looks the
  // id up at once finds it.
  insert_live(*started);
  sink_->on_created(info);
  return info;
}

std::expected<void, TerminalError> TerminalManager::close_ssh_session(const std::shared_ptr<TerminalSession>& session) {
  const std::string& id = session->id();
  const TerminalInfo info = session->info();
  // The host is asked only while there may be something to kill, so a terminal that has already
  // ended can be closed with the host out of reach.
  if (info.running || info.restorable) {
    auto target = ssh_target(session->worktree_path());
    if (!target) return std::unexpected(TerminalError::text(target.error()));
    // Kill, then row, then live map: a failure at either of the first two returns with the session
    // still in the map, so the user can close it again.
    if (auto killed = kill_remote_terminal(*target->slot, id); !killed) {
      return std::unexpected(TerminalError::text(killed.error()));
    }
  }
  if (app_db_) {
    if (auto ended = session_records::end_ssh_record(*app_db_, id); !ended) {
      return std::unexpected(TerminalError::text(persistence::fmt_database_error(ended.error())));
    }
  }
  {
    std::lock_guard lock(live_mutex_);
    // Compared by pointer as well as id, so a newer session registered under the same id is not
    // removed by closing the old one.
    if (auto found = live_.find(id); found != live_.end() && found->second == session) live_.erase(found);
  }
  if (hub_) hub_->forget_session(id);
  forget_browser_owner(id);
  session->detach();
  return {};
}

// Closes a terminal that has a record but no live session, in the same order as
// `close_ssh_session`. The record is dropped last, so an unreachable host or a failed database
// write leaves it in place for another try.
std::expected<void, TerminalError> TerminalManager::close_ssh_record(const SessionRecord& record) {
  auto target = ssh_target(record.worktree_path);
  if (!target) return std::unexpected(TerminalError::text(target.error()));
  if (auto killed = kill_remote_terminal(*target->slot, record.id); !killed) {
    return std::unexpected(TerminalError::text(killed.error()));
  }
  if (app_db_) {
    if (auto ended = session_records::end_ssh_record(*app_db_, record.id); !ended) {
      return std::unexpected(TerminalError::text(persistence::fmt_database_error(ended.error())));
    }
  }
  std::lock_guard lock(records_mutex_);
  records_.erase(record.id);
  return {};
}

std::expected<TerminalInfo, TerminalError> TerminalManager::restore_ssh_session(const std::string& id,
                                                                                const SessionRecord& record,
                                                                                std::uint16_t cols,
                                                                                std::uint16_t rows) {
  auto lease = check_worktree_target(record.worktree_path);
  if (!lease) return std::unexpected(lease.error());
  auto target = ssh_target(record.worktree_path);
  if (!target) return std::unexpected(TerminalError::text(target.error()));
  auto listed = sc::fmt_request_failure(*target->slot, id);
  if (!listed) return std::unexpected(TerminalError::text(listed.error()));
  // An error above means the host could not be asked; an empty answer means it was asked and the
  // terminal is gone. Only the second tells the user to close the tab.
  if (!*listed) {
    return std::unexpected(
        TerminalError::text("The remote terminal no longer exists. Close this tab and open a new terminal."));
  }
  auto started = create_ssh_terminal(id, record.worktree_path, record.command, *target, true, cols, rows, &record);
  if (!started) return started;
  // Done only after the start succeeded, so a failed restore leaves the saved row as it was. A
  // failed reset is ignored because the terminal already runs.
  if (app_db_) (void)session_records::reset_for_restore(*app_db_, id);
  give_session_member(id, record.worktree_path, record.command);
  return started;
}

void TerminalManager::rejoin_ssh_rows(const std::vector<SessionRecord>& rows) {
  // The rows of one host with its connection, so that each host is connected to and asked for its
  // list once, however many rows it has.
  struct Group {
    std::shared_ptr<sc::ConnectionSlot> slot;
    std::vector<std::pair<SessionRecord, remote::SshWorktree>> rows;
  };
  std::map<std::string, Group> hosts;
  for (const SessionRecord& row : rows) {
    // A row whose worktree no longer resolves to an SSH checkout has no host to ask and is lost at
    // once.
    auto target = ssh_target(row.worktree_path);
    if (!target) {
      mark_lost(row.id);
      continue;
    }
    Group& group = hosts[target->host.id];
    group.slot = target->slot;
    group.rows.emplace_back(row, std::move(*target));
  }
  // Team members' sessions on other hosts come back over the link too: their hosts are reached now.
  if (app_db_ && remote_registry()) {
    std::set<std::string> reached;
    for (const std::string& worktree : session_records::ssh_worktrees_with_team_sessions(*app_db_).value_or(
             std::vector<std::string>{})) {
      auto target = ssh_target(worktree);
      // Hosts with rows are skipped because the loop below connects to them; `reached` stops a
      // second attempt at the same host. With worktrees on hosts A, A and B, and rows on B, just A
      // is contacted here, once.
      if (!target || hosts.contains(target->host.id) || !reached.insert(target->host.id).second) continue;
      (void)sc::connection_for_host(*target->slot, false);
    }
  }
  for (auto& [host_id, group] : hosts) {
    // Stays empty when the connection or the list request fails, so all rows of that host are then
    // marked lost.
    std::vector<std::string> listed;
    if (sc::connection_for_host(*group.slot, false)) {
      if (auto ids = sc::send_request(*group.slot, remote_wire::Request{remote_wire::request::TerminalList{}})) {
        listed = std::move(*ids);
      }
    }
    for (auto& [row, target] : group.rows) {
      if (std::find(listed.begin(), listed.end(), row.id) == listed.end()) {
        mark_lost(row.id);
        continue;
      }
      // Taken per row, so a close or restore of the same id waits until this row is either live or
      // lost.
      auto op_lock = session_lock(row.id);
      std::lock_guard held(*op_lock);
      // The rejoin passes a fixed size of 80 columns by 24 rows. The row itself goes along for its
      // start time, harness and agent status.
      auto started = create_ssh_terminal(row.id, row.worktree_path, row.command, target, true, 80, 24, &row);
      if (!started) {
        std::fprintf(stderr, "tarn: could not rejoin remote session %s: %s\n", row.id.c_str(),
                     started.error().message().c_str());
        mark_lost(row.id);
        continue;
      }
      if (app_db_) {
        // Cleared only once the terminal is live again. A failure is logged and the session stays,
        // as the running terminal matters more than its mark.
        if (auto cleared = session_records::clear_open_at_quit(*app_db_, row.id); !cleared) {
          tarn_core::log::error(kLogTarget, "Could not record reattached terminal {}: {}", row.id,
                                persistence::fmt_database_error(cleared.error()));
        }
      }
    }
  }
}

}  // namespace tarn::terminal
