#pragma once
// The desktop's single owner of terminal sessions: creates, closes, rejoins,
// restores and hibernates them, keeps live sessions and restorable records,
// and reports to the session sink. Operations block; callers run them on the
// blocking pool or their own threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/hook_hub.hpp"
#include "browser/session_owners.hpp"
#include "persistence/app_database.hpp"
#include "pty_daemon/client.hpp"
#include "remote/remote_state.hpp"
#include "remote/worktree_targets.hpp"
#include "terminal/codex_bridge.hpp"
#include "terminal/daemon_host.hpp"
#include "terminal/session_records.hpp"
#include "terminal/terminal_session.hpp"

namespace tarn::terminal {

/// Who a new terminal belongs to.
struct MemberBinding {
  enum class Kind { Member, AutoMember, Ephemeral };
  Kind kind = Kind::AutoMember;
  std::string member_id;  // Member only

  static MemberBinding member(std::string id) { return {Kind::Member, std::move(id)}; }
  static MemberBinding automatic() { return {Kind::AutoMember, {}}; }
  static MemberBinding ephemeral() { return {Kind::Ephemeral, {}}; }
};

/// The Team side of sessions; each operation answers an error text on failure.
class SessionTeamLink {
 public:
  virtual ~SessionTeamLink() = default;
  virtual std::expected<void, std::string> attach_member(const std::string& member_id, const std::string& id) = 0;
  /// A member's terminal in an SSH worktree, which must be the member's worktree.
  virtual std::expected<void, std::string> attach_ssh_member(const std::string& member_id, const std::string& id,
                                                             const std::string& worktree) {
    (void)worktree;
    return attach_member(member_id, id);
  }
  virtual std::expected<void, std::string> give_member(const std::string& id, const std::string& worktree,
                                                       std::optional<HarnessId> harness) = 0;
  virtual std::expected<void, std::string> dismiss_member(const std::string& id) = 0;
};

/// What an SSH host keeps of a terminal's output the desktop has not taken,
/// when the manager is given no setting.
inline constexpr std::uint64_t kDefaultSshSpoolBytes = std::uint64_t{64} << 20;

struct ManagerOptions {
  std::shared_ptr<daemon_host::DaemonHost> daemon;                   // null: the daemon is off
  std::function<std::optional<std::string>()> configured_shell;      // `terminal.shell`, read at each start
  std::function<std::uint64_t()> ssh_spool_bytes;                     // `terminal.sshSpoolMib` in bytes; none: the default
  std::shared_ptr<SessionRecordSink> sink;                           // wrapped in RecordingSink with a database
  std::shared_ptr<persistence::AppDatabase> app_db;                  // null: no session rows
  std::string version;                                               // compared with the daemon's `version`
  std::shared_ptr<tarn_core::agents::HookHub> hub;                              // null: no hook hub
  std::optional<codex_bridge::BridgeSettings> codex_bridge;          // none: Codex runs without the title bridge
  std::shared_ptr<browser::SessionOwners> browser_owners;            // null: agents get no browser pages
};

class TerminalManager {
 public:
  explicit TerminalManager(ManagerOptions options);
  /// Stops the agent monitors still running and waits for them.
  ~TerminalManager();
  TerminalManager(const TerminalManager&) = delete;
  TerminalManager& operator=(const TerminalManager&) = delete;

  /// Stores the Team link once; a later value is dropped.
  void set_team_link(std::shared_ptr<SessionTeamLink> link);
  /// Stores the SSH hosts' state once; until then SSH worktrees are not available.
  void set_remote_registry(std::shared_ptr<remote::RemoteState> remote);
  /// True while a live session or a restorable record is in the worktree, or
  /// an open row names it (or the rows cannot be read); false for anything
  /// that is not an SSH worktree id.
  bool ssh_worktree_in_use(const std::string& worktree) const;

  /// A new session under a fresh UUID: see `create_session`.
  std::expected<TerminalInfo, TerminalError> create_terminal(const std::string& worktree,
                                                             std::optional<std::string> command, std::uint16_t cols,
                                                             std::uint16_t rows, MemberBinding binding);
  /// Checks worktree, size (1 to 4096) and that the command is one line,
  /// records the row, binds the member and starts the session; a failure
  /// after the row was written ends the row. A start that would leave the
  /// program short of descriptors is refused (SpawnFailed).
  std::expected<TerminalInfo, TerminalError> create_session(const std::string& id, const std::string& worktree,
                                                            std::optional<std::string> command, std::uint16_t cols,
                                                            std::uint16_t rows, MemberBinding binding);
  /// A terminal that runs `program` itself (no shell) in `folder`, under a
  /// fresh UUID, with no row and no Team member: it ends with its program.
  std::expected<TerminalInfo, TerminalError> create_program_terminal(const std::string& folder, ShellCommand program,
                                                                     std::uint16_t cols, std::uint16_t rows);
  /// Ends a live session (not reported) or forgets a restorable record; NotFound otherwise.
  std::expected<void, TerminalError> close_session(const std::string& id);
  /// `close_session`, then the Team member is dismissed.
  std::expected<void, TerminalError> close_and_dismiss(const std::string& id);
  /// `close_session`, then the sink's `on_closed`.
  std::expected<void, TerminalError> close_and_report(const std::string& id);
  /// Closes a one-task worker's terminal, also one left out of the rejoin:
  /// its saved row is ended and its daemon or host session killed. A
  /// terminal already gone succeeds; the sink hears `on_closed` either way.
  std::expected<void, TerminalError> close_one_task_terminal(const std::string& id);
  /// True when the saved row of `id` is in an SSH worktree.
  bool is_ssh_saved_session(const std::string& id) const;

  /// The live session; Exited for a restorable record; NotFound otherwise.
  std::expected<std::shared_ptr<TerminalSession>, TerminalError> live_session(const std::string& id) const;
  /// The person is about to type these keys into the session: its agent monitor hears of them first.
  void note_person_input(const std::string& id, std::string_view bytes);
  /// Writes to the session and wakes it from hibernation.
  std::expected<void, TerminalError> write_input(const std::string& id, std::string_view bytes);
  std::expected<void, TerminalError> resize_session(const std::string& id, std::uint16_t cols, std::uint16_t rows);
  std::expected<TerminalSnapshot, TerminalError> snapshot(const std::string& id) const;
  /// The user saw the terminal; the agent monitor hears of it once it exists.
  std::expected<void, TerminalError> mark_agent_seen(const std::string& id);
  /// The live session's info (with its saved title), else the record's, else NotFound.
  std::expected<TerminalInfo, TerminalError> session_info(const std::string& id) const;
  /// Live sessions (each with its saved title) and restorable records, in the
  /// order they were opened; without a row, in id order after the others.
  std::vector<TerminalInfo> list_sessions() const;
  /// Running daemon-backed live sessions.
  std::uint32_t count_daemon_sessions() const;

  /// Freezes a running daemon-backed session; refusals as sentences.
  std::expected<void, TerminalError> hibernate_session(const std::string& id);
  /// Starts a restorable session again under its id (an agent resumes its conversation).
  std::expected<TerminalInfo, TerminalError> restore_session(const std::string& id, bool auto_approve,
                                                             const config::LaunchArguments& arguments);

  /// Start-up: picks up the sessions the daemon still holds, turns other open
  /// rows into restorable records, kills daemon sessions no row claims.
  void rejoin_sessions(const std::set<std::string>& one_task_workers);

  /// The daemon's status for the UI.
  daemon_host::DaemonStatus daemon_status() const;
  /// The daemon's memory in MiB; none without a daemon or an answer.
  std::optional<std::uint32_t> daemon_memory_mib() const;
  /// The daemon's session usage within 2 s; none without a daemon (at once) or an answer.
  std::optional<pty_daemon::client::DaemonUsage> daemon_usage() const;

  /// The user's quit choice: keep daemon sessions running after exit.
  void set_keep_sessions(bool keep) { keep_sessions_ = keep; }
  bool keep_sessions() const { return keep_sessions_; }
  /// Exit: without the keep choice every local session is marked open at quit
  /// and hung up, and the daemon is told to shut down; with it, daemon sessions
  /// stay. Then every agent monitor is stopped and waited for: none reports
  /// to the sink once this returns.
  void drain_at_exit();

  const std::shared_ptr<SessionRecordSink>& sink() const { return sink_; }

 private:
  std::shared_ptr<std::mutex> session_lock(const std::string& id);
  std::expected<TerminalInfo, TerminalError> start_local_session(const std::string& id, const std::string& worktree,
                                                                 std::optional<std::string> command,
                                                                 ShellCommand shell, std::uint16_t cols,
                                                                 std::uint16_t rows,
                                                                 std::optional<std::string> conversation_id);
  std::expected<void, std::string> rejoin_local_session(const SessionRecord& record);

  // SSH worktrees (terminal_manager_ssh.cpp).
  struct CheckoutLease;
  std::shared_ptr<remote::RemoteState> remote_registry() const;
  /// Nothing for a local worktree, a lease on the checkout of an SSH one, or a Message.
  std::expected<std::shared_ptr<CheckoutLease>, TerminalError> check_worktree_target(const std::string& worktree);
  /// The saved checkout and its host's slot; "SSH worktrees are not available" without a registry.
  std::expected<remote::SshWorktree, std::string> ssh_target(const std::string& worktree) const;
  std::expected<TerminalInfo, TerminalError> create_ssh_session(const std::string& id, const std::string& worktree,
                                                                std::optional<std::string> command,
                                                                std::uint16_t cols, std::uint16_t rows,
                                                                const MemberBinding& binding);
  /// Starts the desktop's side of a terminal on the host: a new one there, or
  /// (`rejoin`) one the host still lists. `record` gives a rejoined row's start time and agent status.
  std::expected<TerminalInfo, TerminalError> create_ssh_terminal(const std::string& id, const std::string& worktree,
                                                                 const std::optional<std::string>& command,
                                                                 const remote::SshWorktree& target, bool rejoin,
                                                                 std::uint16_t cols, std::uint16_t rows,
                                                                 const SessionRecord* record);
  /// Sends terminalKill, waiting in line while the link is full, and waits for the answer; any answer is success.
  static std::expected<void, std::string> kill_remote_terminal(remote::server_connection::ConnectionSlot& slot,
                                                               const std::string& id);
  std::expected<void, TerminalError> close_ssh_session(const std::shared_ptr<TerminalSession>& session);
  std::expected<void, TerminalError> close_ssh_record(const SessionRecord& record);
  std::expected<TerminalInfo, TerminalError> restore_ssh_session(const std::string& id, const SessionRecord& record,
                                                                 std::uint16_t cols, std::uint16_t rows);
  /// Start-up: each host's rows rejoin the terminals it still lists; the rest are lost.
  void rejoin_ssh_rows(const std::vector<SessionRecord>& rows);
  void insert_live(const std::shared_ptr<TerminalSession>& session);
  void mark_lost(const std::string& id);
  void mark_ended(const std::string& id);
  std::shared_ptr<SessionTeamLink> team_link();
  void dismiss_session_member(const std::string& id);
  /// Gives a session that came back (rejoined, adopted or restored) a Team
  /// member of its own; one it already has is kept. Failures are only logged.
  void give_session_member(const std::string& id, const std::string& worktree, const std::optional<std::string>& command);
  bool daemon_enabled() const;
  /// The session's agents act on the browser pages of its worktree while it lives.
  void enter_browser_owner(const std::string& id, const std::string& worktree);
  void forget_browser_owner(const std::string& id);
  struct AgentLink {
    std::shared_ptr<agents::AgentState> state;
    std::shared_ptr<agents::MonitorSender> monitor;
  };
  /// Starts the session's agent monitor (at the `restored` status, when given),
  /// keeps its thread and registers it with the hub. Io when its thread cannot start.
  std::expected<AgentLink, TerminalError> link_agent(const std::string& id, std::optional<HarnessId> harness,
                                                     std::optional<AgentStatus> restored = std::nullopt);
  /// Stops every agent monitor and waits for each.
  void stop_monitors();
  /// Gives the monitor the foreground reader of the session's shell.
  static void watch_foreground(TerminalSession& session);

  std::shared_ptr<daemon_host::DaemonHost> daemon_;
  std::function<std::optional<std::string>()> configured_shell_;
  std::function<std::uint64_t()> ssh_spool_bytes_;
  std::shared_ptr<SessionRecordSink> sink_;
  std::shared_ptr<persistence::AppDatabase> app_db_;
  std::string version_;
  std::shared_ptr<tarn_core::agents::HookHub> hub_;
  std::optional<codex_bridge::BridgeSettings> codex_bridge_;
  std::shared_ptr<browser::SessionOwners> browser_owners_;

  std::mutex team_mutex_;
  std::shared_ptr<SessionTeamLink> team_link_;
  mutable std::mutex remote_mutex_;
  std::shared_ptr<remote::RemoteState> remote_;

  std::mutex op_locks_mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> op_locks_;
  mutable std::mutex live_mutex_;
  std::map<std::string, std::shared_ptr<TerminalSession>> live_;
  mutable std::mutex records_mutex_;
  std::map<std::string, SessionRecord> records_;
  // The monitors' threads: each reports to `sink_`, which may not outlive the
  // app's event sink, so none is left running unjoined.
  std::mutex monitors_mutex_;
  std::vector<std::unique_ptr<agents::MonitorThread>> monitors_;
  std::atomic<bool> keep_sessions_{false};
};

/// The exit step: drains the manager's sessions honouring the keep choice.
void shutdown_sessions(TerminalManager& manager);

/// The info of a restorable record: not running, restorable, its saved title.
TerminalInfo record_info(const SessionRecord& record);

/// A fresh random version-4 UUID, lower-case and hyphenated.
std::string new_session_id();

/// True for 1 to 128 characters, each an ASCII letter, an ASCII digit, "-",
/// "." or "_": the names the bots' tools go by.
bool is_safe_name(std::string_view name);

}  // namespace tarn::terminal
