#pragma once
// The service behind the `tarn_` tools: it adds members, starts, asks,
// reads, stops and lands workers, carries reports and questions between
// members, and hands waiting reports over to idle coordinators. It changes
// the Team only through `TeamService` and reaches everything else through
// `OrchestrationHost`. Each tool call runs on the thread that delivered it.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestration/orchestration_error.hpp"
#include "orchestration/orchestration_host.hpp"
#include "orchestration/report_source.hpp"
#include "orchestration/worker_records.hpp"
#include "team/team_service.hpp"

namespace tarn::orchestration {

/// The log target of the service's own lines, whichever file writes them.
inline constexpr std::string_view kServiceLogTarget = "tarn_ide_lib::orchestration::service";

template <typename T>
using Outcome = std::expected<T, OrchestrationError>;

/// The waits the tools keep, fixed when the service is built.
struct ServiceTimes {
  std::chrono::milliseconds settle_delay{3000};    // a Done status or a gone agent settles before its worker is checked
  std::chrono::milliseconds task_take_wait{30000};  // a running worker must take a new task in this time
  std::chrono::milliseconds poll{100};               // answers, new tasks, readiness
  std::chrono::milliseconds check_poll{500};         // `tarn_check` waiting for news
  std::chrono::milliseconds turn_grace{2000};        // a worker that shows no work has ended its turn
};

/// A reminder's progress for a worker that owes answers.
enum class TurnNotice { Reminded, WorkingAfterReminder, Settled };

class OrchestrationService final : public ReportSource {
 public:
  OrchestrationService(std::shared_ptr<team::TeamService> team, std::shared_ptr<OrchestrationHost> host,
                       ServiceTimes times = {});

  team::TeamService& team() { return *team_; }
  OrchestrationHost& host() { return *host_; }
  const ServiceTimes& times() const { return times_; }

  // Callers and members.

  /// The caller's Team entries: a bot's bot members, else the agent members holding the session.
  Outcome<std::vector<team::TeamMember>> caller_members(const std::string& session);
  /// The caller's orchestrator entries, refusing a caller that is off, in no Team, a worker, or no orchestrator.
  Outcome<std::vector<team::TeamMember>> caller_orchestrators(const std::string& session);
  /// A fresh read of the members whose parent is one of `orchestrators`.
  Outcome<std::vector<team::TeamMember>> members_under(const std::vector<team::TeamMember>& orchestrators);
  /// The members under the caller's orchestrator entries.
  Outcome<std::vector<team::TeamMember>> caller_members_under(const std::string& session);
  /// The member a tool's `memberId` names: an exact id, else one role (trimmed, any ASCII case).
  Outcome<team::TeamMember> resolve_member(const std::vector<team::TeamMember>& members, const std::string& text);
  /// Every stored member.
  Outcome<std::vector<team::TeamMember>> members();
  /// Whether the member's worker runs now.
  bool worker_runs(const team::TeamMember& member);
  /// Sets each member's worker state from its states and its terminal.
  void fill_worker_states(std::vector<team::TeamMember>& members);

  // Adding members and starting workers.

  Outcome<std::vector<AddedMember>> member_add(const std::string& session, const std::optional<std::string>& parent_id,
                                               const std::optional<ProjectTarget>& target,
                                               const std::vector<MemberSpec>& specs);
  Outcome<team::TeamMember> member_add_parent(const std::string& session, const std::optional<std::string>& parent_id);
  Outcome<StartedWorker> start_member(const std::string& session, const std::string& member_text, HarnessId agent,
                                      WorktreeChoice choice, const StartOptions& options);
  Outcome<void> check_agent_start(const std::string& session, const std::string& worktree, HarnessId agent,
                                  const std::optional<std::string>& model);
  Outcome<StartedWorker> start_worker(const std::string& session, const team::TeamMember& member, HarnessId agent,
                                      const StartOptions& options, WorktreeChoice choice, bool resuming);
  Outcome<void> check_task_startable(const team::TeamMember& member);
  /// Sent (true) into the running worker, or saved for its next start (false).
  Outcome<bool> assign_task(const std::string& session, const std::string& member_text, const std::string& task,
                            const std::string& acceptance);
  Outcome<StartedWorker> replace_worker(const std::string& session, const std::string& member_text, HarnessId agent,
                                        const StartOptions& options);
  Outcome<void> start_released_members();
  Outcome<void> wait_until_ready(const std::string& terminal);

  // Asking.

  Outcome<AskAnswer> ask_worker(const std::string& session, const std::string& member_text,
                                const std::string& question, std::chrono::seconds wait);
  Outcome<AskAnswer> member_ask(const std::string& session, const std::string& member_text,
                                const std::string& question, std::optional<std::chrono::seconds> wait);
  Outcome<void> ask_send(const std::string& session, const std::string& member_text, const std::string& text);

  // Reports and checks.

  Outcome<void> report(const std::string& session, bool done, const std::string& summary);
  Outcome<std::pair<std::vector<team::TeamMessage>, std::vector<CheckWorker>>> check_workers(
      const std::string& session, std::chrono::seconds wait);
  /// The worker check after a status change of the terminal, its agent's going or its end.
  Outcome<void> check_terminal_worker(const std::string& terminal);
  Outcome<void> check_worker(const team::TeamMember& member);
  Outcome<void> close_finished_workers(const std::vector<team::TeamMessage>& messages);
  /// The desktop quits: checks waiting for news answer now, and none judges a worker any more.
  void stop_checks() { quitting_ = true; }

  // Existing workers, roles and notes.

  Outcome<void> worker_stop(const std::string& session, const std::string& member_text);
  Outcome<std::string> worker_land(const std::string& session, const std::string& member_text);
  Outcome<void> member_dismiss(const std::string& session, const std::string& member_text);
  Outcome<WorkerRead> worker_read(const std::string& session, const std::string& member_text);
  Outcome<std::vector<team::TeamMember>> team_read(const std::string& session);
  Outcome<TaskCommandOutput> task_command(const std::string& session, const std::string& member_text,
                                          const std::string& worktree, const std::vector<std::string>& argv);
  Outcome<std::vector<team::TeamRole>> role_list(const std::string& session);
  Outcome<void> role_save(const std::string& session, const std::string& name, const std::string& prompt);
  Outcome<bool> role_delete(const std::string& session, const std::string& name);
  /// The worktree whose notes a note tool acts on.
  Outcome<std::string> notes_scope(const std::string& session, const std::optional<std::string>& worktree);
  Outcome<std::pair<std::string, std::vector<std::string>>> note_read(const std::string& worktree,
                                                                      const std::string& name);
  Outcome<std::pair<std::vector<std::string>, std::vector<std::string>>> note_list(const std::string& session,
                                                                                   const std::string& worktree);
  Outcome<void> note_write(const std::string& worktree, const std::string& name, const std::string& content);
  Outcome<void> note_edit(const std::string& worktree, const std::string& name, const std::string& old_text,
                          const std::string& new_text);
  Outcome<void> note_link(const std::string& session, const std::string& worktree, const std::string& name,
                          const std::string& member_text, bool linked);
  Outcome<void> note_delete(const std::string& session, const std::string& worktree, const std::string& name);

  // ReportSource, for the agent wake service.
  std::optional<TakenReports> take_reports(const std::string& session) override;
  void reports_delivered(const std::vector<team::TeamMessage>& messages) override;
  void reports_not_delivered(const std::vector<team::TeamMessage>& messages) override;

 private:
  struct WaitEdge {
    std::string asker;
    std::string target;
  };
  class WaitGuard;

  // Turn bookkeeping.
  TurnStart turn_start(const team::TeamMember& member, const std::string& worktree);
  void record_turn_start(const team::TeamMember& member, const std::string& worktree);
  void clear_turn_notice(const std::string& member_id);
  void set_turn_notice(const std::string& member_id, TurnNotice notice);
  std::optional<TurnChanges> turn_changes(const std::string& member_id);
  void keep_report_changes(const std::string& message_id, const std::optional<TurnChanges>& changes);

  // Starting.
  Outcome<std::vector<LinkedNote>> linked_notes(const team::TeamMember& member);
  Outcome<std::vector<DependencyResult>> dependency_results(const std::vector<std::string>& ids);
  Outcome<std::string> task_with_context(const team::TeamMember& member, const std::string& task);
  Outcome<void> use_one_task_grant(const std::string& session, const std::string& member_id,
                                   const std::string& worktree, const std::string& terminal);

  // Asking.
  Outcome<std::string> question_text(const std::string& text);
  Outcome<std::shared_ptr<WaitGuard>> register_wait(const std::string& asker, const std::string& target);
  std::shared_ptr<std::timed_mutex> ask_lock(const std::string& member_id);
  Outcome<std::optional<team::TeamMessage>> ask_and_wait_report(const team::TeamMember& member,
                                                                const std::string& question,
                                                                std::chrono::steady_clock::time_point deadline,
                                                                const std::string& asker_id);
  Outcome<std::optional<team::TeamQuery>> ask_and_wait_answer(const team::TeamMember& target,
                                                              const std::string& marked,
                                                              std::chrono::steady_clock::time_point deadline,
                                                              const std::string& query_id, const team::TeamMember& asker,
                                                              const std::string& question);
  Outcome<void> wait_until_typable(const std::string& terminal, std::chrono::steady_clock::time_point deadline);
  Outcome<void> record_query(const std::string& query_id, const team::TeamMember& asker,
                             const team::TeamMember& target, const std::string& question);
  Outcome<void> post_member_message(team::TeamMessageKind kind, const std::string& from, const std::string& to,
                                    const std::string& body, bool mark_read);
  Outcome<std::string> screen_text(const std::string& terminal);
  void end_unsent_question(const std::string& query_id);
  Outcome<void> check_host_access(const std::string& session, const team::TeamMember& member,
                                  const std::string& terminal);

  // Reports.
  Outcome<void> answer_by_report(const team::TeamMember& reporter, const team::TeamQuery& query,
                                 const std::string& summary);
  Outcome<std::string> post_status_message(const team::TeamMember& member, team::TeamMessageKind kind,
                                           const std::string& body);
  Outcome<void> notify_coordinator(const std::string& member_id);
  Outcome<std::string> failed_dependents_text(const team::TeamMember& member);
  Outcome<void> end_waiting_questions(const std::vector<team::TeamQuery>& queries, const std::string& reason);

  Outcome<void> note_member_check(const std::string& session, const std::string& worktree);

  std::shared_ptr<team::TeamService> team_;
  std::shared_ptr<OrchestrationHost> host_;
  const ServiceTimes times_;

  std::mutex turn_starts_mutex_;
  std::map<std::string, TurnStart> turn_starts_;
  std::mutex turn_notices_mutex_;
  std::map<std::string, TurnNotice> turn_notices_;
  std::mutex noted_mutex_;
  std::set<std::string> noted_turn_ends_;
  std::mutex needs_you_mutex_;
  std::map<std::string, bool> needs_you_seen_;
  std::mutex ask_locks_mutex_;
  std::map<std::string, std::shared_ptr<std::timed_mutex>> ask_locks_;
  std::mutex wait_graph_mutex_;
  std::vector<WaitEdge> wait_graph_;
  std::mutex check_lock_;
  std::atomic<bool> quitting_{false};
};

namespace service {
/// Whole seconds since 1970: 0 before it, capped at the largest signed 64-bit value.
std::int64_t now_secs();
/// "q-" and the first 8 characters of the query id.
std::string question_mark(const std::string& query_id);
/// The question, a blank line, then the instruction to answer with its mark.
std::string marked_question(const std::string& question, const std::string& query_id);
/// The first of `queries` whose bracketed or bare mark occurs in the summary.
std::optional<team::TeamQuery> waiting_question(const std::vector<team::TeamQuery>& queries,
                                                const std::string& summary);
/// The reminder naming the queries' bracketed marks.
std::string answer_reminder(const std::vector<team::TeamQuery>& queries);
/// The report body, else the screen's last 8000 characters, each trimmed and
/// taken when not blank; else "The worker showed no answer.".
std::string answer_text(const std::optional<std::string>& report, const std::string& screen);
}  // namespace service

}  // namespace tarn::orchestration
