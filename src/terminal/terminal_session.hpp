#pragma once
// A live terminal session: its handles, the reader, output and waiter
// threads, the numbered scrollback a newly attached view redraws from, and
// the per-session operations. Once its process has ended and its output is
// read, the handles go (their terminal, pipes and connection close); what it
// printed and how it ended stay until it is closed.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agents/agent_monitor.hpp"
#include "pty_daemon/scrollback_buffer.hpp"
#include "terminal/pty_handles.hpp"
#include "terminal/session_record_sink.hpp"
#include "terminal/terminal_info.hpp"

namespace tarn::terminal {

class ChunkQueue;

class TerminalSession : public std::enable_shared_from_this<TerminalSession> {
 public:
  struct Launch {
    std::string id;
    std::string worktree_path;
    LaunchSpec spec;
    std::optional<HarnessId> harness;
    std::optional<tarn_core::UnixSecs> started_at;  // none: now
    std::shared_ptr<agents::AgentState> agent;       // none: one made from `harness`
    std::shared_ptr<agents::MonitorSender> monitor;  // none: no agent monitor
    // An SSH terminal's lifecycle lock (the manager's lock of its id): its
    // end is recorded and reported under it, never in the middle of a close
    // or a restore. None for a local terminal.
    std::shared_ptr<std::mutex> lifecycle;
  };

  /// Types the spec's input (with a carriage return), then starts the three
  /// threads "pty-reader-{id}", "pty-output-{id}", "pty-waiter-{id}". Io when
  /// the input cannot be written or a thread cannot start.
  static std::expected<std::shared_ptr<TerminalSession>, TerminalError> start(
      Launch launch, std::shared_ptr<SessionRecordSink> sink, std::unique_ptr<PtyHandles> handles);

  /// The session as the UI lists it (`title` always null here).
  TerminalInfo info() const;
  /// Writes all bytes; Exited once the process ended, Io on a failed write.
  std::expected<void, TerminalError> write_input(std::string_view bytes);
  /// The scrollback with its replay prefix, and the batch number it ends at.
  /// A session whose daemon numbers its output asks the daemon, which holds
  /// the scrollback (Io when it cannot answer); once ended, it gives what it
  /// kept at the end.
  std::expected<TerminalSnapshot, TerminalError> snapshot() const;
  /// InvalidSize for 0 columns or rows; Io when the terminal refuses.
  std::expected<void, TerminalError> resize(std::uint16_t cols, std::uint16_t rows);

  /// Ends the session's processes when it still runs; nothing is reported.
  void hang_up();
  /// Lets go of the session without ending it (a daemon keeps it); nothing is reported.
  void detach();
  /// Lets go of the session at quit, which goes on in its daemon or on its host:
  /// until the desktop ends, it still reads as running.
  void leave_running();
  /// The user looked at the terminal: the agent monitor hears of it.
  void notify_seen();
  /// Hands a message to the agent monitor, if the session has one.
  void notify_monitor(agents::MonitorMessage message);
  /// Suppresses the exit report (set before a close).
  void set_closing() { closing_ = true; }

  const std::string& id() const { return id_; }
  const std::string& worktree_path() const { return worktree_path_; }
  bool daemon_backed() const { return daemon_backed_; }
  /// A terminal of an SSH worktree, whose pseudo-terminal is on the host.
  bool has_remote_link() const { return remote_; }
  std::optional<std::uint32_t> pid() const { return pid_; }
  bool running() const;
  bool hibernated() const { return hibernated_; }
  void set_hibernated(bool value) { hibernated_ = value; }
  std::pair<std::uint16_t, std::uint16_t> size() const;

 private:
  TerminalSession() = default;
  void read_output();
  void read_numbered_output();
  void keep_final_scrollback();
  void coalesce_output();
  void wait_for_exit();
  void flush_batch(std::string batch);
  /// The handles, none once the reader and the waiter are done with them.
  std::shared_ptr<PtyHandles> handles() const;
  /// The reader and the waiter each call it as they end; the last lets the handles go.
  void let_go_of_handles();

  std::string id_;
  std::string worktree_path_;
  std::string shell_name_;
  std::optional<std::string> command_;
  std::shared_ptr<agents::AgentState> agent_;
  std::shared_ptr<agents::MonitorSender> monitor_;
  std::shared_ptr<std::mutex> lifecycle_;
  std::optional<std::uint32_t> pid_;
  tarn_core::UnixSecs started_at_ = 0;
  bool daemon_backed_ = false;
  bool numbered_ = false;  // the daemon holds the scrollback and numbers the output
  bool remote_ = false;
  std::atomic<bool> restorable_{false};  // a remote session that ended without a code
  std::atomic<bool> hibernated_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> left_running_{false};
  std::shared_ptr<SessionRecordSink> sink_;

  mutable std::mutex status_mutex_;
  bool running_ = true;
  std::optional<std::int32_t> exit_code_;

  mutable std::mutex output_mutex_;
  pty_daemon::ScrollbackBuffer scrollback_;  // unless numbered_
  std::uint32_t seq_ = 0;
  // The bytes flushed; numbered: the daemon's chunk the flushed batches end
  // with, and the scrollback kept once the session ended.
  std::uint64_t flushed_bytes_ = 0;
  std::uint32_t through_ = 0;
  std::optional<Replay> final_scrollback_;

  // Numbered: where each chunk read ends (bytes read in all) and the
  // daemon's number for it; batches are whole chunks, so each flush ends at one.
  std::mutex marks_mutex_;
  std::deque<std::pair<std::uint64_t, std::uint32_t>> marks_;
  std::uint64_t read_bytes_ = 0;  // reader only

  std::mutex ended_mutex_;
  std::condition_variable ended_changed_;
  bool output_ended_ = false;

  mutable std::mutex size_mutex_;
  std::uint16_t cols_ = 0;
  std::uint16_t rows_ = 0;

  std::mutex input_mutex_;
  // The reader and the waiter use `handles_` without the lock: it is cleared
  // only after both are done with it.
  mutable std::mutex handles_mutex_;
  std::shared_ptr<PtyHandles> handles_;
  std::atomic<int> handle_users_{2};
  std::shared_ptr<ChunkQueue> chunks_;
};

/// The exit code a session reports for the code its wait gave, read as
/// unsigned: 2147483647 for 2147483647 and above (so for a negative one).
std::int32_t reported_exit_code(std::int32_t code);

/// The shell's file name, or the whole text when it has no file name part.
std::string shell_display_name(const std::string& program);

}  // namespace tarn::terminal
