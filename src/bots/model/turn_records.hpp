/*
 * Describes a thread's work in three record groups with their JSON forms. A TurnRecord keeps an
 * unfinished question and its state, and leaves the file once the answer is in the conversation.
 * Submitted tells the sender whether the message was answered within the call or still waits. An
 * ActivitySnapshot carries a revision and a list of runs, each holding its own steps, so run and
 * step states can differ.
 */
#pragma once
// Where a thread's turns stand (`turns.json`) and the activity log of each
// answer: its run, its steps and the snapshots the UI follows by revision.

#include "bots/model/chat_message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarn::bots {

// Scoped on purpose of its names: an unscoped `Queued` enumerator would hide the struct Queued
// declared further down in the same namespace.
enum class TurnState { Queued, Running, Interrupted };

// Has no id of its own: the question's message id identifies the turn, so that id must stay
// unchanged while the record exists.
struct TurnRecord {
  ChatMessage question;
  TurnState state = TurnState::Queued;
};

/// The bot's answer, or why there is none: `ok` false for an error reply.
struct BotReply {
  // Starts as false, so a default-built reply counts as an error until someone sets it.
  bool ok = false;
  std::string text;
  friend bool operator==(const BotReply&, const BotReply&) = default;
};

/// The message was answered before the call returned.
struct Answered {
  BotReply reply;
  friend bool operator==(const Answered&, const Answered&) = default;
};

/// The message waits in the thread's queue.
struct Queued {
  friend bool operator==(const Queued&, const Queued&) = default;
};

/// What became of a message the person sent.
struct Submitted : std::variant<Answered, Queued> {
  using variant::variant;
};

enum class ActivityKind { Read, Search, Edit, Command, Worker, Review, Tool };

// Used both for a whole run and for each of its steps.
enum class ActivityOutcome { Running, Finished, Failed, Stopped, Interrupted };

struct ActivityStep {
  // Sixteen bits, so ids run from 0 to 65535 before they wrap.
  std::uint16_t id = 0;
  ActivityKind kind = ActivityKind::Tool;
  ActivityOutcome state = ActivityOutcome::Running;
};

struct ActivityRun {
  std::string id;
  // A separate value from `id` above: one names the run, the other the reply.
  std::string reply_id;
  std::string author;  // the answering bot's id, not an `Author`
  double started_at_ms = 0;
  // Has no value when no end time is recorded; 0 would be a real time.
  std::optional<double> finished_at_ms;
  ActivityOutcome state = ActivityOutcome::Running;
  std::vector<ActivityStep> steps;
  std::uint16_t omitted = 0;
};

struct ActivitySnapshot {
  std::uint32_t revision = 0;
  std::vector<ActivityRun> runs;
  std::vector<std::string> removed_replies;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::TurnState> {
  using E = tarn::bots::TurnState;
  static constexpr std::string_view name = "TurnState";
  static constexpr std::string_view rename_all = "lowercase";
  static constexpr std::string_view doc =
      " Where a turn stands. A turn leaves the file once its answer is in the conversation.";
  static constexpr auto names =
      enum_names<E>({{E::Queued, "queued",
                      " Sent by the person and waiting for its turn in the thread's queue. Nothing has been asked"
                      " of the engine."},
                     {E::Running, "running", " The engine is writing the answer, in this process."},
                     {E::Interrupted, "interrupted",
                      " The answer was not written. Only the person's retry runs the turn again."}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::TurnRecord> {
  using R = tarn::bots::TurnRecord;
  static constexpr std::string_view name = "TurnRecord";
  static constexpr std::string_view doc =
      " A turn that is not finished: the message the person sent, whose id is the turn's id, and where it stands.";
  // Neither field is defaulted, so an entry of `turns.json` without `question` or `state` does not
  // read.
  static constexpr auto fields = std::tuple{field("question", &R::question), field("state", &R::state)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotReply> {
  using R = tarn::bots::BotReply;
  static constexpr std::string_view name = "BotReply";
  static constexpr std::string_view doc = " The bot's answer, or the reason there is none. `ok` says which.";
  static constexpr auto fields = std::tuple{field("ok", &R::ok), field("text", &R::text)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::Answered> {
  using R = tarn::bots::Answered;
  static constexpr std::string_view name = "Answered";
  // The reply stays nested under its own key, which keeps its `ok` and `text` apart from the tag
  // that Submitted adds.
  static constexpr auto fields = std::tuple{field("reply", &R::reply)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::Queued> {
  static constexpr std::string_view name = "Queued";
  // With no fields of its own, only the tag is left in the JSON: {"status":"queued"}.
  static constexpr auto fields = std::tuple{};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::Submitted> {
  static constexpr std::string_view name = "Submitted";
  static constexpr std::string_view doc =
      " What became of a message the person sent: answered now, or waiting in the thread's queue.";
  // The tag sits beside the alternative's own members. An Answered with ok true and text "oi"
  // becomes an object with status "answered" and reply {"ok":true,"text":"oi"}.
  static constexpr auto tagging = internally_tagged("status");
  // Paired with the variant's alternatives by position, so a new alternative needs its name at the
  // same index.
  static constexpr std::array<std::string_view, 2> names = {"answered", "queued"};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ActivityKind> {
  using E = tarn::bots::ActivityKind;
  static constexpr std::string_view name = "ActivityKind";
  // This mapping gives the JSON text for each kind; an enumerator added to ActivityKind needs an
  // entry here too.
  static constexpr auto names = enum_names<E>({{E::Read, "read"},
                                               {E::Search, "search"},
                                               {E::Edit, "edit"},
                                               {E::Command, "command"},
                                               {E::Worker, "worker"},
                                               {E::Review, "review"},
                                               {E::Tool, "tool"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ActivityOutcome> {
  using E = tarn::bots::ActivityOutcome;
  static constexpr std::string_view name = "ActivityOutcome";
  static constexpr auto names = enum_names<E>({{E::Running, "running"},
                                               {E::Finished, "finished"},
                                               {E::Failed, "failed"},
                                               {E::Stopped, "stopped"},
                                               {E::Interrupted, "interrupted"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ActivityStep> {
  using R = tarn::bots::ActivityStep;
  static constexpr std::string_view name = "ActivityStep";
  static constexpr auto fields = std::tuple{field("id", &R::id), field("kind", &R::kind), field("state", &R::state)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ActivityRun> {
  using R = tarn::bots::ActivityRun;
  static constexpr std::string_view name = "ActivityRun";
  // The keys are camelCase while the members are snake_case, so each pair is spelled out.
  // `finishedAtMs` has no omit_empty, so a run without an end time writes it as null instead of
  // dropping the key.
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("replyId", &R::reply_id),
      field("author", &R::author),
      field("startedAtMs", &R::started_at_ms),
      field("finishedAtMs", &R::finished_at_ms),
      field("state", &R::state),
      field("steps", &R::steps),
      field("omitted", &R::omitted),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ActivitySnapshot> {
  using R = tarn::bots::ActivitySnapshot;
  static constexpr std::string_view name = "ActivitySnapshot";
  // No field is defaulted: a snapshot must carry both lists, even when they are empty.
  static constexpr auto fields = std::tuple{
      field("revision", &R::revision),
      field("runs", &R::runs),
      field("removedReplies", &R::removed_replies),
  };
};
