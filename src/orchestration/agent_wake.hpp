#pragma once
// The agent wake service: when reports wait for a coordinator agent, they are
// pasted into its terminal as one bracketed paste and submitted, but only
// while the agent is done or idle, still holds its terminal, and the person
// has nothing half-typed in its input line. What the person types goes through here, so a paste and
// the person's keys never interleave and a draft holds the wake back.

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/agents/activity.hpp"
#include "orchestration/report_source.hpp"
#include "persistence/app_database.hpp"
#include "terminal/terminal_info.hpp"

namespace tarn::orchestration {

/// What the wake service reads and writes of terminals.
class WakeTerminals {
 public:
  struct Info {
    bool running = false;
    std::optional<tarn_core::agents::AgentStatus> status;
  };
  virtual ~WakeTerminals() = default;
  /// The terminal's state; none when no terminal has the id.
  virtual std::optional<Info> info(const std::string& id) = 0;
  /// Writes bytes to the terminal's input.
  virtual std::expected<void, terminal::TerminalError> write(const std::string& id, std::string_view bytes) = 0;
  /// Whether the terminal's agent program holds the terminal now, so that a paste reaches it and not a shell.
  virtual bool agent_in_foreground(const std::string& id) = 0;
  /// The ids of every terminal held now.
  virtual std::vector<std::string> session_ids() = 0;
};

class AgentWake : public std::enable_shared_from_this<AgentWake> {
 public:
  /// Loads the kept draft marks of sessions that did not end; never fails.
  static std::shared_ptr<AgentWake> create(std::shared_ptr<WakeTerminals> terminals,
                                           std::shared_ptr<ReportSource> reports,
                                           std::shared_ptr<persistence::AppDatabase> app_db,
                                           std::chrono::milliseconds submit_pause = std::chrono::milliseconds(150));

  /// Start-up: keeps the drafts of live sessions and notes every live session with unread reports.
  void restore_report_notifications();
  /// The person's input: tracks the draft, writes it, then lets waiting reports through.
  std::expected<void, terminal::TerminalError> write_terminal_input(const std::string& session, std::string_view input);
  /// Reports wait for the session: deliver them when it is ready.
  void note_reports(const std::string& session);
  /// The session's agent status changed.
  void on_agent_status(const std::string& session);
  /// The terminal closed.
  void forget_session(const std::string& session);
  /// Whether the person has typed into the session since its last submitted line.
  bool has_draft(const std::string& session);

 private:
  AgentWake(std::shared_ptr<WakeTerminals> terminals, std::shared_ptr<ReportSource> reports,
            std::shared_ptr<persistence::AppDatabase> app_db, std::chrono::milliseconds submit_pause);
  void try_deliver(const std::string& session);
  void deliver_reports(const std::string& session);
  void set_draft(const std::string& session, bool draft);
  std::shared_ptr<std::mutex> session_lock(const std::string& session);
  std::expected<void, std::string> paste_and_submit(const std::string& session, const std::string& text);

  std::shared_ptr<WakeTerminals> terminals_;
  std::shared_ptr<ReportSource> reports_;
  std::shared_ptr<persistence::AppDatabase> app_db_;
  const std::chrono::milliseconds submit_pause_;

  std::mutex state_mutex_;
  std::set<std::string> pending_reports_;
  std::set<std::string> drafts_;
  std::mutex locks_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> session_locks_;
};

namespace agent_wake {
/// The bracketed-paste start, the text cleaned for a terminal, the paste end.
std::string wake_message(std::string_view text);
/// Whether the input leaves a draft, starting from `before`.
bool draft_after(bool before, std::string_view input);
}  // namespace agent_wake

}  // namespace tarn::orchestration
