#pragma once
// The one owner of every worktree's Team. Each change reads the Team, checks
// the rules and writes under the team lock; every statement also takes the
// lock of the Team's own app.db connection, always in that order.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/changes/change_records.hpp"
#include "persistence/app_database.hpp"
#include "team/team_error.hpp"
#include "team/team_model.hpp"
#include "team/team_work.hpp"

namespace tarn::team {

template <typename T>
using TeamResult = std::expected<T, TeamError>;

/// Whether a bot's folder exists; built over the bots root at setup.
using BotExists = std::function<bool(const std::string& bot_id)>;

class TeamService {
 public:
  TeamService(std::shared_ptr<persistence::AppDatabase> store, BotExists bot_exists);

  /// Every member of every worktree with its dependencies, in the order they were added.
  TeamResult<std::vector<TeamMember>> snapshot();
  /// Every worktree's Team as the screen shows it: members with their newest message, pairs, notes, links.
  TeamResult<TeamSnapshot> full_snapshot();

  /// Adds a batch: all of it or, at the first refusal, nothing. Keys of the
  /// batch resolve in dependencies, earlier or later in the batch.
  TeamResult<std::vector<TeamMember>> add_members(const std::vector<NewTeamMember>& batch,
                                                  const std::optional<std::string>& notify_session = std::nullopt);
  /// `add_members` of one entry.
  TeamResult<TeamMember> add_member(const NewTeamMember& entry);
  /// Removes a member; its members become roots without task. Answers its session.
  TeamResult<std::optional<std::string>> remove_member(const std::string& id);
  /// Puts a member under an orchestrator, or makes it a root without task.
  TeamResult<void> set_parent(const std::string& id, const std::optional<std::string>& parent_id);
  /// Lets two members talk, or no longer.
  TeamResult<void> set_linked(const std::string& a, const std::string& b, bool linked);
  TeamResult<void> set_orchestrator(const std::string& id, bool orchestrator);
  TeamResult<void> set_role(const std::string& id, const std::string& role);
  TeamResult<void> set_task(const std::string& id, const std::string& task, const std::string& acceptance);
  /// Replaces what a pending task waits for; ids are taken as given.
  TeamResult<void> set_dependencies(const std::string& id, const std::vector<std::string>& ids);
  TeamResult<void> set_expanded(const std::string& id, bool expanded);
  /// Gives a member under an orchestrator another task: its current work goes
  /// to the history and a new work item starts, reporting to `notify_session`.
  TeamResult<void> reassign(const std::string& id, const std::string& task, const std::string& acceptance,
                            TaskState state, const std::optional<std::string>& notify_session);
  /// Stores whether the member's worker runs or was stopped; an unknown id changes nothing.
  TeamResult<void> set_dispatch_state(const std::string& id, DispatchState state);

  /// The member that holds a starting session: the one that already does in
  /// the same worktree, else a new Shell or agent member.
  TeamResult<TeamMember> join_session(const std::string& session_id, const std::string& worktree,
                                      std::optional<HarnessId> harness);
  /// Gives a member a session (or none); `expected_worktree` must be the member's.
  TeamResult<void> set_member_session(const std::string& id, const std::optional<std::string>& session_id,
                                      const std::optional<std::string>& expected_worktree);
  TeamResult<void> set_session(const std::string& id, const std::optional<std::string>& session_id);
  /// Removes the member that holds the session; false when none does.
  TeamResult<bool> dismiss_session_member(const std::string& session_id);

  /// Records that a member's worker started: its harness, session, worktree and
  /// notify session; task and dispatch state become running.
  TeamResult<void> start_worker(const std::string& id, HarnessId harness, const std::string& session_id,
                                const std::optional<std::string>& execution_worktree,
                                const std::optional<std::string>& notify_session);
  /// Removes every member of the bot and every member below them, in any worktree.
  TeamResult<std::vector<TeamMember>> remove_bot_members(const std::string& bot_id);
  /// The same, only in `worktree`.
  TeamResult<std::vector<TeamMember>> remove_bot_members_in(const std::string& bot_id, const std::string& worktree);
  /// What `remove_bot_members` would remove; nothing is removed.
  TeamResult<std::vector<TeamMember>> bot_members(const std::string& bot_id);
  /// Removes the members of bots that no longer exist, with everything below
  /// them; answers how many members went.
  TeamResult<std::size_t> remove_members_of_missing_bots();
  /// Removes the given members and every member below them, without archiving; answers the removed records.
  TeamResult<std::vector<TeamMember>> remove_subtrees(const std::vector<std::string>& ids);

  // Messages, questions and turn changes.

  /// Files a report under its member with the member's work item and sessions;
  /// a member that is gone fails with "team member {} no longer exists".
  TeamResult<void> post_message(const NewTeamMessage& message);
  /// Sets the member's task state and files the report, together or not at all.
  TeamResult<void> store_report(const std::string& member_id, TaskState state, const NewTeamMessage& report);
  /// A question or an answer between two members of one worktree, filed under the one who asked.
  TeamResult<void> send_between(const std::string& id, TeamMessageKind kind, const std::string& from_id,
                                const std::string& to_id, const std::string& body, std::int64_t created_at);
  /// The unread reports meant for a session, oldest first; each is read once.
  TeamResult<std::vector<TeamMessage>> unread_reports_for(const std::string& session);
  /// Every unread message of the members under these orchestrators, oldest first, then marked read.
  TeamResult<std::vector<TeamMessage>> unread_messages_under(const std::vector<std::string>& orchestrator_ids);
  /// Puts messages back as unread (a hand-over that failed).
  TeamResult<void> mark_unread(const std::vector<std::string>& ids);
  /// Marks one message read; an unknown id changes nothing.
  TeamResult<void> mark_message_read(const std::string& id);
  /// The messages filed under a member, oldest first.
  TeamResult<std::vector<TeamMessage>> member_messages(const std::string& member_id);
  /// Keeps the changes of the turn a report ended, replacing earlier ones of that report.
  TeamResult<void> keep_turn_changes(const std::string& message_id, const tarn_core::changes::TurnChanges& changes);
  /// The changes kept with a report; none when none were kept or they no longer read.
  TeamResult<std::optional<tarn_core::changes::TurnChanges>> turn_changes_of(const std::string& message_id);
  TeamResult<void> insert_query(const TeamQuery& query);
  /// Answers a waiting question; false when it was not waiting (or does not exist).
  TeamResult<bool> answer_query(const std::string& id, const std::string& answer, std::int64_t answered_at);
  /// Ends a waiting question without answer; false when it was not waiting.
  TeamResult<bool> end_query_without_answer(const std::string& id);
  TeamResult<void> mark_report_asked(const std::string& id);
  /// The waiting questions addressed to a member, oldest first.
  TeamResult<std::vector<TeamQuery>> waiting_queries_for(const std::string& target_id);
  /// Every question of a worktree's Team, oldest first.
  TeamResult<std::vector<TeamQuery>> worktree_queries(const std::string& worktree);
  TeamResult<std::optional<TeamQuery>> query_by_id(const std::string& id);
  /// The session the member's reports go to; an unknown member is "no member with id {}".
  TeamResult<std::optional<std::string>> notify_session_of(const std::string& member_id);

  // Work items.

  /// The bot's work (only that handed out from `origin`, when given).
  TeamResult<std::vector<BotWorkRow>> member_work(const std::string& bot_id, const std::optional<std::string>& origin);
  /// The workers a session started whose task left pending, each with its newest report's kind.
  TeamResult<std::vector<WorkerOutcome>> thread_workers(const std::string& origin);
  /// Whether the message reports on its member's current work item and terminal.
  TeamResult<bool> message_in_current_work(const std::string& message_id);

  // Notes and roles.

  /// Creates or replaces a note only while it still reads `expected` (absent: it must not exist).
  TeamResult<bool> save_note_if_unchanged(const std::string& worktree, const std::string& name,
                                          const std::optional<std::string>& expected, const std::string& content);
  /// Creates or replaces a note without looking at what it read before.
  TeamResult<void> write_note(const std::string& worktree, const std::string& name, const std::string& content);
  /// Replaces the one occurrence of `old_text` in the note with `new_text`.
  TeamResult<void> edit_note(const std::string& worktree, const std::string& name, const std::string& old_text,
                             const std::string& new_text);
  /// A note's text; a missing note is "no note named {} in this team".
  TeamResult<std::string> read_note(const std::string& worktree, const std::string& name);
  /// The worktree's note names, ignoring case in their order.
  TeamResult<std::vector<std::string>> note_names(const std::string& worktree);
  /// The members a note is linked to, by id.
  TeamResult<std::vector<std::string>> note_members(const std::string& worktree, const std::string& name);
  /// The names of the notes linked to a member.
  TeamResult<std::vector<std::string>> member_notes(const std::string& member_id);
  TeamResult<void> delete_note(const std::string& worktree, const std::string& name);
  /// Links a note to a member of its worktree; linking twice keeps one link.
  TeamResult<void> link_note(const std::string& worktree, const std::string& name, const std::string& member_id);
  /// Removes a link; answers whether there was one, a missing one being no error.
  TeamResult<bool> unlink_note(const std::string& worktree, const std::string& name, const std::string& member_id);
  /// Every saved role, by name.
  TeamResult<std::vector<TeamRole>> roles();
  /// The prompt of a role (names compare without case), or none.
  TeamResult<std::optional<std::string>> role_prompt(const std::string& name);
  /// Creates a role or replaces its prompt, both trimmed.
  TeamResult<void> save_role(const std::string& name, const std::string& prompt);
  /// Deletes a role; false when there was none.
  TeamResult<bool> delete_role(const std::string& name);

  /// Stores a member's task state; an unknown id changes nothing.
  TeamResult<void> set_task_state(const std::string& id, TaskState state);

 private:
  using Lock = std::unique_lock<std::mutex>;
  Lock lock_team();
  TeamResult<std::vector<TeamMember>> add_members_locked(const std::vector<NewTeamMember>& batch,
                                                         const std::optional<std::string>& notify_session);
  TeamResult<std::optional<std::string>> remove_member_locked(const std::string& id);
  TeamResult<std::vector<TeamMember>> bot_subtree_locked(const std::string& bot_id,
                                                         const std::optional<std::string>& worktree, bool remove);
  TeamResult<std::vector<TeamMember>> delete_subtrees_locked(const std::vector<TeamMember>& members,
                                                             std::vector<std::string> ids);
  TeamResult<void> set_member_session_locked(const std::string& id, const std::optional<std::string>& session_id,
                                             const std::optional<std::string>& expected_worktree);

  std::shared_ptr<persistence::AppDatabase> store_;
  BotExists bot_exists_;
  std::mutex team_mutex_;
};

}  // namespace tarn::team
