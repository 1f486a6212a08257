/*
 * Holds the plain value records that the two work commands fill and the JSON layer writes out.
 * Each struct or enum has a Mapping specialization further down that fixes its JSON name and those
 * of its fields or values, so a new field or value needs an entry there too. The records own their
 * strings and lists and hold no references into the team store or the host, so each is a picture
 * of one moment.
 */
#pragma once
// What the bot's Work tab shows: the workers it started in its projects'
// Teams, and the work items it handed out with their status and reports.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/agents/activity.hpp"
#include "core/agents/harness.hpp"
#include "core/json_record.hpp"
#include "team/team_model.hpp"

namespace tarn::bots {

/// One worker a bot started, and whether it still runs.
struct WorkerRow {
  std::string member_id;
  std::string role;
  std::string task;
  // bots_workers falls back to the same value when a member has no task state.
  team::TaskState task_state = team::TaskState::Pending;
  std::optional<tarn_core::agents::HarnessId> harness;
  std::string worktree_path;
  // Set whenever the member has a session, even if its terminal has ended; BotWorkItem is
  // stricter.
  std::optional<std::string> session_id;
  team::DispatchState dispatch_state = team::DispatchState::Running;
  // Needs a Running dispatch state and a living terminal, so it can be false while dispatch_state
  // is Running.
  bool running = false;
  // Empty without a session, and also when the host has no status for it.
  std::optional<tarn_core::agents::AgentStatus> agent_status;
  friend bool operator==(const WorkerRow&, const WorkerRow&) = default;
};

/// Where one work item stands, as the person reads it.
enum class BotWorkStatus { Queued, Waiting, Working, NeedsYou, TurnEnded, Done, Failed, Stopped, Disconnected, Unknown };

/// One report of a work item.
struct BotWorkReport {
  std::string id;
  // The team row's own_session flag is not carried over; a NoReport from the item's own session
  // can show up as the TurnEnded status instead.
  team::TeamMessageKind kind = team::TeamMessageKind::Done;
  std::string body;
  std::uint32_t created_at = 0;
  bool has_changes = false;
  friend bool operator==(const BotWorkReport&, const BotWorkReport&) = default;
};

/// One task a bot handed out, current or past.
struct BotWorkItem {
  std::string id;
  std::string member_id;
  std::string role;
  std::string task;
  std::string acceptance;
  std::string team_worktree;
  // Equals the team's tree until a worker starts in another one.
  std::string execution_worktree;
  // Empty for past and pending items, for a worker no longer in charge, and when the host answers
  // kNone or kStopped.
  std::optional<std::string> session_id;
  // The key of the bot session that handed out the work; bots_work takes the same key as its
  // filter.
  std::optional<std::string> origin;
  BotWorkStatus status = BotWorkStatus::Unknown;
  // Holds member ids, not work item ids, so they match member_id of other items.
  std::vector<std::string> depends_on;
  std::vector<BotWorkReport> reports;
  friend bool operator==(const BotWorkItem&, const BotWorkItem&) = default;
};

}  // namespace tarn::bots

// Stands outside tarn::bots because a specialization must be declared in a namespace that encloses
// the template's own. Keys are paired with member pointers, so renaming a C++ member can leave the
// JSON key as it is.
template <>
struct tarn_core::json::Mapping<tarn::bots::WorkerRow> {
  using T = tarn::bots::WorkerRow;
  static constexpr std::string_view name = "WorkerRow";
  static constexpr std::string_view doc = " A worker a bot started, and whether it still runs.";
  static constexpr auto fields = std::tuple{
      field("memberId", &T::member_id),
      field("role", &T::role),
      field("task", &T::task),
      field("taskState", &T::task_state),
      field("harness", &T::harness),
      field("worktreePath", &T::worktree_path).doc("Its own worktree when it has one, else the Team's."),
      field("sessionId", &T::session_id),
      field("dispatchState", &T::dispatch_state),
      field("running", &T::running).doc("In charge, with a session whose terminal runs."),
      field("agentStatus", &T::agent_status),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::bots::BotWorkStatus> {
  using E = tarn::bots::BotWorkStatus;
  static constexpr std::string_view name = "BotWorkStatus";
  static constexpr std::string_view doc = " Where a bot's work item stands.";
  // Values are paired by enumerator, not by position, so reordering the enum leaves these names
  // unchanged.
  static constexpr auto names = enum_names<E>({{E::Queued, "queued"},
                                               {E::Waiting, "waiting"},
                                               {E::Working, "working"},
                                               {E::NeedsYou, "needsYou"},
                                               {E::TurnEnded, "turnEnded"},
                                               {E::Done, "done"},
                                               {E::Failed, "failed"},
                                               {E::Stopped, "stopped"},
                                               {E::Disconnected, "disconnected"},
                                               {E::Unknown, "unknown"}});
};
template <>
struct tarn_core::json::Mapping<tarn::bots::BotWorkReport> {
  using T = tarn::bots::BotWorkReport;
  static constexpr std::string_view name = "BotWorkReport";
  static constexpr std::string_view doc = " One report of a work item, its body shortened to 800 characters.";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("kind", &T::kind), field("body", &T::body),
                                            field("createdAt", &T::created_at),
                                            field("hasChanges", &T::has_changes)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::BotWorkItem> {
  using T = tarn::bots::BotWorkItem;
  static constexpr std::string_view name = "BotWorkItem";
  static constexpr std::string_view doc = " A task a bot handed out, current or past, with its status and reports.";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("memberId", &T::member_id),
      field("role", &T::role),
      field("task", &T::task),
      field("acceptance", &T::acceptance),
      field("teamWorktree", &T::team_worktree),
      field("executionWorktree", &T::execution_worktree),
      field("sessionId", &T::session_id).doc("Only while its worker's terminal runs there; never for a past task."),
      field("origin", &T::origin),
      field("status", &T::status),
      field("dependsOn", &T::depends_on),
      field("reports", &T::reports),
  };
};
