#pragma once
// The terminal side of the `terminal_sessions` table, and `RecordingSink`,
// which writes the row changes session events imply before passing each
// event on.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <map>
#include <mutex>

#include "agents/session_title.hpp"
#include "persistence/app_database.hpp"
#include "terminal/session_record_sink.hpp"

namespace tarn::terminal {

using SessionRecord = persistence::SavedTerminalSession;

namespace session_records {

using Result = std::expected<void, persistence::AppDatabaseError>;

/// Wall-clock seconds as stored in the table (0 before 1970).
std::int64_t now_secs();

/// Inserts a new row (the end fields and the draft flag keep their defaults).
Result insert_record(persistence::AppDatabase& db, const SessionRecord& record);
/// Ends a row that has not ended: now, the code, draft cleared.
Result mark_ended(persistence::AppDatabase& db, const std::string& id, std::optional<std::int32_t> code);
/// Sets open-at-quit on a row that has not ended.
Result mark_open_at_quit(persistence::AppDatabase& db, const std::string& id);
/// Clears open-at-quit on a row that has not ended.
Result clear_open_at_quit(persistence::AppDatabase& db, const std::string& id);
/// Ends an SSH worktree's row (its first end time kept) and clears open-at-quit
/// and the input draft; other rows are left alone.
Result end_ssh_record(persistence::AppDatabase& db, const std::string& id);
/// Ends any row (its first end time kept) and clears open-at-quit and the input draft.
Result end_record(persistence::AppDatabase& db, const std::string& id);
/// Deletes the row when it is a restorable one (open-at-quit set).
Result forget_restorable_record(persistence::AppDatabase& db, const std::string& id);
/// Clears the end, the code, open-at-quit and the draft: the row is live again.
Result reset_for_restore(persistence::AppDatabase& db, const std::string& id);
/// Stores the agent's conversation id.
Result set_resume_id(persistence::AppDatabase& db, const std::string& id, const std::string& resume_id);
/// Stores the agent kind.
Result set_harness(persistence::AppDatabase& db, const std::string& id, std::string_view harness);
/// Stores the agent's status (none: no agent), which a rejoin starts from.
Result set_agent_status(persistence::AppDatabase& db, const std::string& id, std::optional<AgentStatus> status);
/// Marks a row lost: open-at-quit, then ended without a code.
Result mark_lost(persistence::AppDatabase& db, const std::string& id, std::optional<std::int32_t> code);

/// The stored agent status; none when there is none or it is no status.
std::optional<AgentStatus> saved_agent_status(const SessionRecord& record);

/// Rows without an end, oldest first, ties by id.
std::expected<std::vector<SessionRecord>, persistence::AppDatabaseError> list_open_records(
    persistence::AppDatabase& db);
/// Rows open at quit that can start again: SSH rows, or rows with a harness and a resume id.
std::expected<std::vector<SessionRecord>, persistence::AppDatabaseError> load_restorable_records(
    persistence::AppDatabase& db);
/// The distinct SSH worktrees ("tarn-ssh:...") of Team members that hold a session.
std::expected<std::vector<std::string>, persistence::AppDatabaseError> ssh_worktrees_with_team_sessions(
    persistence::AppDatabase& db);

/// What the terminal list takes from a row: where it stands among the rows
/// (rows are numbered as they are added, so this is the opening order; a
/// restore keeps the row) and the agent's saved title.
struct ListedRow {
  std::int64_t position = 0;
  std::optional<std::string> agent_title;
};
/// The row of `id`, none when there is none.
std::expected<std::optional<ListedRow>, persistence::AppDatabaseError> listed_row(persistence::AppDatabase& db,
                                                                                 const std::string& id);

/// The Codex endpoint file of terminal `id` in `codex_folder`; none when the id is no UUID.
std::optional<std::filesystem::path> codex_endpoint_path(const std::filesystem::path& codex_folder,
                                                         const std::string& id);

/// What follows one terminal's agent title; dropping it stops the following.
struct TitleFollower {
  virtual ~TitleFollower() = default;
};

/// A follower for `harness` (Claude Code: a transcript watch with its first
/// read; Codex: a "codex-title-reader" thread on the endpoint file), none for
/// other agents or an unsafe resume id, or the error that kept it from starting.
std::expected<std::unique_ptr<TitleFollower>, std::string> start_title_follower(
    HarnessId harness, const std::string& resume_id, const std::optional<std::filesystem::path>& codex_endpoint,
    agents::AgentTitleContext context);

}  // namespace session_records

/// Keeps `terminal_sessions` in step with session events and follows the
/// agent's title once its resume id is known; a database failure is dropped
/// and the event still forwarded.
class RecordingSink final : public SessionRecordSink {
 public:
  /// `codex_folder` holds the Codex endpoint files; none: Codex titles are not followed.
  RecordingSink(std::shared_ptr<SessionRecordSink> inner, std::shared_ptr<persistence::AppDatabase> db,
                std::optional<std::filesystem::path> codex_folder = std::nullopt)
      : inner_(std::move(inner)), db_(std::move(db)), codex_folder_(std::move(codex_folder)) {}

  void on_output(const std::string& id, std::uint32_t seq, std::string_view bytes) override;
  void on_exited(const std::string& id, std::optional<std::int32_t> code) override;
  void on_lost(const std::string& id, std::optional<std::int32_t> code) override;
  void on_agent_status(const std::string& id, std::optional<HarnessId> harness,
                       std::optional<AgentStatus> status) override;
  void on_resume_id(const std::string& id, HarnessId harness, const std::string& resume_id) override;
  void on_created(const TerminalInfo& info) override;
  void on_closed(const std::string& id) override;
  void on_title(const std::string& id, const std::string& title) override;
  void on_output_dropped(const std::string& id, std::optional<std::uint64_t> bytes) override;
  bool await_page(const std::string& id, std::chrono::milliseconds most) override;

 private:
  void follow_title(const std::string& id, HarnessId harness, const std::string& resume_id);
  void stop_title_follower(const std::string& id);

  std::shared_ptr<SessionRecordSink> inner_;
  std::shared_ptr<persistence::AppDatabase> db_;
  std::optional<std::filesystem::path> codex_folder_;
  std::mutex followers_mutex_;
  std::map<std::string, std::unique_ptr<session_records::TitleFollower>> followers_;
};

}  // namespace tarn::terminal
