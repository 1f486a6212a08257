/*
 * Defines plain value types for the Team and, below them, the JSON mappings that give enumeration
 * values and record fields their names. Records refer to each other by id or name and own no other
 * record's data, apart from the snapshot, which holds whole lists, and the last message inside a
 * member. Requests to add a member come in as NewTeamMember, and what is kept goes out again in a
 * TeamSnapshot. Some of the enumeration names are also the text that is stored, so changing one
 * affects rows already written as well as the screen.
 */
#pragma once
// The records of a worktree's Team as they travel to and from the screen:
// members, pairs, notes and their links, the snapshot, the request that adds
// a member, the questions between members and the `team-changed` payload; and
// the messages and roles the Team keeps for its orchestration.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/agents/harness.hpp"
#include "core/json_record.hpp"

namespace tarn::team {

using tarn_core::agents::HarnessId;

enum class TeamMemberKind { Agent, Bot };
// The optional around this type, not a value in it, stands for a member without a task.
enum class TaskState { Pending, Running, Done, Failed, Cancelled };
enum class DispatchState { Running, Stopped };
// A query starts as Waiting. Once it is answered it can neither be answered again nor be ended
// without an answer.
enum class QueryState { Waiting, Answered, EndedWithoutAnswer };
/// What a message is: the first four are a worker's reports, the last two go between members.
enum class TeamMessageKind { Done, Failed, NoReport, NeedsYou, Question, Answer };

/// The newest message kept for a member; only the snapshot fills it.
struct TeamLastMessage {
  std::string id;
  // Text such as noReport, not the enumeration; code that needs the kind goes through
  // parse_message_kind.
  std::string kind;
  std::string body;
  // Two messages can share a time; the row stored later then counts as the newest.
  std::int64_t created_at = 0;
  friend bool operator==(const TeamLastMessage&, const TeamLastMessage&) = default;
};

/// One member of the Team of one worktree.
struct TeamMember {
  std::string id;
  // The rules compare this text as it stands, so a parent or a dependency must carry exactly the
  // same string.
  std::string worktree;
  TeamMemberKind kind = TeamMemberKind::Agent;
  std::string role;
  std::optional<HarnessId> harness;
  std::optional<std::string> bot_id;
  // Following this from member to member gives the chain of orchestrators. check_parent accepts
  // only an orchestrator of the same worktree that is not itself somewhere below this member.
  std::optional<std::string> parent_id;
  bool orchestrator = false;
  std::string task;
  std::string acceptance;
  // Optional, so that a root without a task differs from a member whose task is still pending.
  std::optional<TaskState> task_state;
  // Member ids. check_dependencies refuses an id that leads back to this member, directly or
  // through other members.
  std::vector<std::string> depends_on;
  // Kept apart from task_state, because a stopped worker does not tell whether the task was done.
  std::optional<DispatchState> dispatch_state;
  std::optional<std::string> execution_worktree;
  std::optional<std::string> session_id;
  bool expanded = false;
  std::optional<std::string> worker_state;
  std::optional<TeamLastMessage> last_message;
  bool start_when_released = false;  // kept in the model, never sent
  // Compares every field, also those filled in after reading, such as worker_state and
  // last_message. A member taken from the snapshot can therefore differ from the same member read
  // another way.
  friend bool operator==(const TeamMember&, const TeamMember&) = default;
};

/// Two members that may talk; the lower id first.
struct TeamPair {
  // The struct does not sort its ids, so the code that builds a pair has to. For the ids m2 and
  // m1, a is m1 and b is m2; the other way round would compare as a different pair.
  std::string a;
  std::string b;
  friend bool operator==(const TeamPair&, const TeamPair&) = default;
};

// A note has no id of its own. Links point at it by worktree and name, so a new name has to reach
// the links too.
struct TeamNote {
  std::string worktree;
  std::string name;
  std::string body;
  friend bool operator==(const TeamNote&, const TeamNote&) = default;
};

struct TeamNoteLink {
  std::string worktree;
  std::string note;
  std::string member_id;
  friend bool operator==(const TeamNoteLink&, const TeamNoteLink&) = default;
};

/// Every worktree's members, pairs, notes and links; the screen filters by worktree.
struct TeamSnapshot {
  // The lists are flat: parents, pairs and links name members by id, and the reader joins them.
  std::vector<TeamMember> members;
  std::vector<TeamPair> pairs;
  std::vector<TeamNote> notes;
  std::vector<TeamNoteLink> note_links;
  friend bool operator==(const TeamSnapshot&, const TeamSnapshot&) = default;
};

/// An agent to add; without a parent its task, done-when line and dependencies are dropped.
struct NewAgentMember {
  std::string role;
  std::optional<HarnessId> harness;
  std::optional<std::string> parent_id;
  bool orchestrator = false;
  std::string task;
  std::string acceptance;
  // check_dependencies looks entries up by member id only, so a batch key has to be replaced by
  // the id of its member before that check.
  std::vector<std::string> depends_on;  // member ids or keys of the same batch
  std::string worktree;
  std::optional<std::string> session_id;
  std::optional<std::string> key;  // a name within one batch, never sent
  bool start_when_released = false;
  friend bool operator==(const NewAgentMember&, const NewAgentMember&) = default;
};

/// A bot to add; it always orchestrates and is never under anyone.
struct NewBotMember {
  // A bot request has no field for a parent, a task or a harness, so it cannot ask for one.
  std::string bot_id;
  std::string role;
  std::string worktree;
  friend bool operator==(const NewBotMember&, const NewBotMember&) = default;
};

// A type of its own, derived from the variant, so that the JSON mapping can be specialised for it.
// The inherited constructors let either request be passed directly, and a default-constructed
// value holds an empty agent request.
struct NewTeamMember : std::variant<NewAgentMember, NewBotMember> {
  using variant::variant;
};

/// A question one member asks another, with its state and, once answered, the answer.
struct TeamQuery {
  std::string id;
  std::string worktree;
  std::string asker_id;
  std::string target_id;
  QueryState state = QueryState::Waiting;
  std::string question;
  // None while the query waits; answering fills it together with answered_at and moves the state
  // to Answered.
  std::optional<std::string> answer;
  // Setting this does not end the wait: the query stays in Waiting and can still be answered.
  bool report_asked = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> answered_at;
  friend bool operator==(const TeamQuery&, const TeamQuery&) = default;
};

/// One stored message, filed under `member_id`.
struct TeamMessage {
  std::string id;
  // For a report this is the worker. For a question or an answer it is the member who asked,
  // whoever sent the message: a question from A to B and B's answer are both filed under A.
  std::string member_id;
  // The default is a report kind, so code that builds a question or an answer must set it.
  TeamMessageKind kind = TeamMessageKind::Done;
  std::string body;
  std::int64_t created_at = 0;
  friend bool operator==(const TeamMessage&, const TeamMessage&) = default;
};
/// A message to file: the same five fields; the store adds the member's work item and sessions.
using NewTeamMessage = TeamMessage;

/// A saved role: every worker whose role has this name reads the prompt.
struct TeamRole {
  // Members hold their role as text, so renaming a saved role changes which workers it applies to.
  std::string name;
  std::string prompt;
  friend bool operator==(const TeamRole&, const TeamRole&) = default;
};

/// The payload of "team-changed": the screen reads the snapshot again.
struct TeamChanged {
  // The payload says nothing about what changed, so a listener cannot patch its state from it and
  // has to read again.
  static constexpr std::string_view kEventName = "team-changed";
  friend bool operator==(const TeamChanged&, const TeamChanged&) = default;
};

/// The stored text of a task state ("pending" ...).
std::string_view task_state_text(TaskState state);
// None for anything but the exact names: both "Done" and "done " with a trailing space are
// unknown.
std::optional<TaskState> parse_task_state(std::string_view text);
// Only Running gives "running"; any other value gives "stopped".
std::string_view dispatch_state_text(DispatchState state);
std::optional<DispatchState> parse_dispatch_state(std::string_view text);
/// The stored text of a message kind ("noReport" ...), and back; unknown text is none.
std::string_view message_kind_text(TeamMessageKind kind);
std::optional<TeamMessageKind> parse_message_kind(std::string_view text);
/// Whether a kind is one of a worker's reports (done, failed, noReport, needsYou).
bool is_report_kind(TeamMessageKind kind);
// Both directions use the names in the QueryState mapping below, so renaming one there leaves text
// stored under the old name unreadable.
std::string_view query_state_text(QueryState state);
std::optional<QueryState> parse_query_state(std::string_view text);

}  // namespace tarn::team

// The mappings stand outside tarn::team because a template can only be specialised from a
// namespace that encloses it. Each has to be declared before code that uses it for its type.
template <>
struct tarn_core::json::Mapping<tarn::team::TeamMemberKind> {
  static constexpr std::string_view name = "TeamMemberKind";
  static constexpr std::string_view doc = "A CLI agent in a worktree, or a Tarn bot. A bot only orchestrates.";
  static constexpr auto names = enum_names<tarn::team::TeamMemberKind>(
      {{tarn::team::TeamMemberKind::Agent, "agent"}, {tarn::team::TeamMemberKind::Bot, "bot"}});
};
// Serves JSON only. task_state_text and parse_task_state use a table of their own in
// team_model.cpp, which must list the same names.
template <>
struct tarn_core::json::Mapping<tarn::team::TaskState> {
  using E = tarn::team::TaskState;
  static constexpr std::string_view name = "TaskState";
  static constexpr std::string_view doc =
      "Where a member's task stands. A member with an orchestrator above it has one, and it starts pending.";
  static constexpr auto names = enum_names<E>({{E::Pending, "pending"},
                                               {E::Running, "running"},
                                               {E::Done, "done"},
                                               {E::Failed, "failed"},
                                               {E::Cancelled, "cancelled"}});
};
// dispatch_state_text and parse_dispatch_state spell these two names out themselves, so a change
// here has to be repeated there.
template <>
struct tarn_core::json::Mapping<tarn::team::DispatchState> {
  using E = tarn::team::DispatchState;
  static constexpr std::string_view name = "DispatchState";
  static constexpr std::string_view doc =
      "Whether a started worker is still in charge of its task. A stopped worker keeps its session for the record.";
  static constexpr auto names = enum_names<E>({{E::Running, "running"}, {E::Stopped, "stopped"}});
};
template <>
struct tarn_core::json::Mapping<tarn::team::QueryState> {
  using E = tarn::team::QueryState;
  static constexpr std::string_view name = "QueryState";
  static constexpr std::string_view doc =
      "Where a question between two members stands. A question is answered by a report of its target that carries the\n"
      "question's mark; one that ends without an answer is kept with that state, never removed.";
  // Read for JSON and for the stored text alike: EndedWithoutAnswer is stored as
  // "endedWithoutAnswer" and parsed back from exactly that.
  static constexpr auto names =
      enum_names<E>({{E::Waiting, "waiting"}, {E::Answered, "answered"}, {E::EndedWithoutAnswer, "endedWithoutAnswer"}});
};
template <>
struct tarn_core::json::Mapping<tarn::team::TeamMessageKind> {
  using E = tarn::team::TeamMessageKind;
  static constexpr std::string_view name = "TeamMessageKind";
  // message_kind_text and parse_message_kind scan this table. A kind without an entry would get
  // empty text, and empty text does not parse back to a kind.
  static constexpr auto names = enum_names<E>({{E::Done, "done"},
                                               {E::Failed, "failed"},
                                               {E::NoReport, "noReport"},
                                               {E::NeedsYou, "needsYou"},
                                               {E::Question, "question"},
                                               {E::Answer, "answer"}});
};
template <>
struct tarn_core::json::Mapping<tarn::team::TeamQuery> {
  using T = tarn::team::TeamQuery;
  static constexpr std::string_view name = "TeamQuery";
  static constexpr std::string_view doc =
      "A question one member asks another, with its state and, once it is answered, the answer's text. Questions kept\n"
      "before this record existed stay in the exchanges, with no query.";
  // The JSON keys are camelCase and the members snake_case, so every pair is written out. Renaming
  // a member is a local change; renaming a key changes what the screen has to read.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("worktree", &T::worktree),
      field("askerId", &T::asker_id),
      field("targetId", &T::target_id),
      field("state", &T::state),
      field("question", &T::question),
      field("answer", &T::answer),
      field("reportAsked", &T::report_asked)
          .doc("Whether the target was asked, once, for its report after its turn ended without one."),
      field("createdAt", &T::created_at),
      field("answeredAt", &T::answered_at),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::team::TeamLastMessage> {
  using T = tarn::team::TeamLastMessage;
  static constexpr std::string_view name = "TeamLastMessage";
  static constexpr std::string_view doc =
      "The newest message kept for a member, as the screen shows it. The kind is the stored text.";
  // The kind is mapped as a plain string, so the TeamMessageKind mapping plays no part when this
  // record is written.
  static constexpr auto fields = std::tuple{
      field("id", &T::id).doc("The message's id. A turn's summary is kept by it, so the screen can ask for the "
                              "changes of the turn behind a report."),
      field("kind", &T::kind),
      field("body", &T::body),
      field("createdAt", &T::created_at).doc("When the message was kept."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::team::TeamMember> {
  using T = tarn::team::TeamMember;
  static constexpr std::string_view name = "TeamMember";
  // Every field of the struct is listed. One that must not reach the screen is marked memory_only,
  // as the last one is, instead of being left out, so a new field needs an entry here and a
  // decision about that mark.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("worktree", &T::worktree)
          .doc("The absolute path of the worktree whose team this member is in. It stays when the session\n"
               "closes, so a session restored later goes back there."),
      field("kind", &T::kind),
      field("role", &T::role),
      field("harness", &T::harness)
          .doc("The agent's harness. Only agents have one, and a member has none until its first worker starts."),
      field("botId", &T::bot_id).doc("The Tarn bot. Only bots have one."),
      field("parentId", &T::parent_id).doc("The orchestrator this member answers to. None means it is the root of a tree."),
      field("orchestrator", &T::orchestrator).doc("Whether it may have members under it. A bot always is."),
      field("task", &T::task)
          .doc("Only a member with an orchestrator has a task and a \"done when\" line; otherwise both are empty."),
      field("acceptance", &T::acceptance),
      field("taskState", &T::task_state).doc("Where the task stands. Only a member with a task has one."),
      field("dependsOn", &T::depends_on)
          .doc("The members whose tasks must be done before this one starts. All are in this member's worktree."),
      field("dispatchState", &T::dispatch_state)
          .doc("Whether a worker of this member is running, or was stopped. None before its first worker starts."),
      field("executionWorktree", &T::execution_worktree)
          .doc("The worktree the worker works in, when it is not the team's own: a worker started in a new worktree."),
      field("sessionId", &T::session_id)
          .doc("The terminal session the agent runs in. Only agents have one. It is kept after the session ends,\n"
               "because Resume finds the conversation through it."),
      field("expanded", &T::expanded)
          .doc("Whether the member's branch is open in the team tree. A new root starts open; every other new member\n"
               "starts closed."),
      field("workerState", &T::worker_state)
          .doc("The state of the worker this member is, when a worker of it has started. Not stored; the\n"
               "orchestration fills it from the member's reports and its process."),
      field("lastMessage", &T::last_message).doc("The newest message kept for this member. Only the snapshot fills it."),
      field("startWhenReleased", &T::start_when_released)
          .memory_only()
          .doc("Whether the member's worker starts only once its team is released. Kept in the model; not sent to the "
               "screen."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::team::TeamPair> {
  using T = tarn::team::TeamPair;
  static constexpr std::string_view name = "TeamPair";
  static constexpr std::string_view doc = "A permission for two members to talk. Stored once, with the lower id first.";
  // Nothing here puts the two ids in order; the pair has to be ordered before it gets this far.
  static constexpr auto fields = std::tuple{field("a", &T::a), field("b", &T::b)};
};
template <>
struct tarn_core::json::Mapping<tarn::team::TeamNote> {
  using T = tarn::team::TeamNote;
  static constexpr std::string_view name = "TeamNote";
  static constexpr std::string_view doc =
      "A note a team shares, as `team_notes` keeps it: its worktree, its name and its text.";
  static constexpr auto fields =
      std::tuple{field("worktree", &T::worktree).doc("The worktree whose team the note belongs to."),
                 field("name", &T::name), field("body", &T::body)};
};
template <>
struct tarn_core::json::Mapping<tarn::team::TeamNoteLink> {
  using T = tarn::team::TeamNoteLink;
  static constexpr std::string_view name = "TeamNoteLink";
  static constexpr std::string_view doc =
      "A note linked to a member of its worktree's team: the member gets the note as context.";
  // The pair of worktree and note names the note, and memberId the member that gets it. The note's
  // text is not repeated in the link.
  static constexpr auto fields =
      std::tuple{field("worktree", &T::worktree), field("note", &T::note), field("memberId", &T::member_id)};
};
template <>
struct tarn_core::json::Mapping<tarn::team::TeamSnapshot> {
  using T = tarn::team::TeamSnapshot;
  static constexpr std::string_view name = "TeamSnapshot";
  static constexpr std::string_view doc =
      "Every worktree's members, lines and notes, in the order they were made. The screen filters by worktree.";
  // The element types of these lists have their own mappings above, which are used for each entry.
  static constexpr auto fields = std::tuple{
      field("members", &T::members),
      field("pairs", &T::pairs),
      field("notes", &T::notes),
      field("noteLinks", &T::note_links).doc("The links between notes and members, in every worktree."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::team::NewAgentMember> {
  using T = tarn::team::NewAgentMember;
  static constexpr std::string_view name = "NewAgentMember";
  // The two fields marked memory_only, key and startWhenReleased, stay inside the program; the
  // others make up the request as it travels.
  static constexpr auto fields = std::tuple{
      field("role", &T::role),
      field("harness", &T::harness).doc("None for a member that will be given a task and started later."),
      field("parentId", &T::parent_id),
      field("orchestrator", &T::orchestrator),
      field("task", &T::task),
      field("acceptance", &T::acceptance),
      field("dependsOn", &T::depends_on).doc("The members this one waits for, in the same worktree."),
      field("worktree", &T::worktree).doc("The absolute path of the worktree the agent works in."),
      field("sessionId", &T::session_id).doc("The terminal session the screen opened for the agent in `worktree`."),
      field("key", &T::key)
          .memory_only()
          .doc("A name for this member within one `add_members` batch, so another member of the batch can wait for "
               "it.\nNot sent to the screen."),
      field("startWhenReleased", &T::start_when_released)
          .memory_only()
          .doc("Whether the worker starts only once the team is released. Not sent to the screen."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::team::NewBotMember> {
  using T = tarn::team::NewBotMember;
  static constexpr std::string_view name = "NewBotMember";
  static constexpr auto fields = std::tuple{
      field("botId", &T::bot_id), field("role", &T::role).doc("The bot's name in the team."),
      field("worktree", &T::worktree).doc("The absolute path of the worktree whose team the bot joins.")};
};
template <>
struct tarn_core::json::Mapping<tarn::team::NewTeamMember> {
  static constexpr std::string_view name = "NewTeamMember";
  static constexpr std::string_view doc =
      "A member to add, in the worktree it joins. An agent may start under an orchestrator of that worktree;\n"
      "a bot is always an orchestrator and never under one.";
  // The tag travels among the fields of the chosen request: a bot arrives as one object with kind
  // "bot" next to botId, role and worktree. A field called kind in either request would clash with
  // it.
  static constexpr auto tagging = internally_tagged("kind");
  // Goes by position with the alternatives of the variant, NewAgentMember first and NewBotMember
  // second, so the two orders have to change together.
  static constexpr std::array<std::string_view, 2> names = {"agent", "bot"};
};
template <>
struct tarn_core::json::Mapping<tarn::team::TeamChanged> {
  static constexpr std::string_view name = "TeamChanged";
  static constexpr std::string_view doc =
      "The team changed: a member or a line between members. The screen reads the snapshot again.";
  // An empty tuple makes this a record without fields.
  static constexpr auto fields = std::tuple{};
};
