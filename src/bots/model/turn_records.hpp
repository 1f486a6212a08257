#pragma once
// Where a thread's turns stand (`turns.json`) and the activity log of each
// answer: its run, its steps and the snapshots the UI follows by revision.

#include "bots/model/chat_message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::bots {

enum class TurnState { Queued, Running, Interrupted };

struct TurnRecord {
  ChatMessage question;
  TurnState state = TurnState::Queued;
};

enum class ActivityKind { Read, Search, Edit, Command, Worker, Review, Tool };

enum class ActivityOutcome { Running, Finished, Failed, Stopped, Interrupted };

struct ActivityStep {
  std::uint16_t id = 0;
  ActivityKind kind = ActivityKind::Tool;
  ActivityOutcome state = ActivityOutcome::Running;
};

struct ActivityRun {
  std::string id;
  std::string reply_id;
  std::string author;  // the answering bot's id, not an `Author`
  double started_at_ms = 0;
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
  static constexpr auto names =
      enum_names<E>({{E::Queued, "queued"}, {E::Running, "running"}, {E::Interrupted, "interrupted"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::TurnRecord> {
  using R = tarn::bots::TurnRecord;
  static constexpr std::string_view name = "TurnRecord";
  static constexpr auto fields = std::tuple{field("question", &R::question), field("state", &R::state)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ActivityKind> {
  using E = tarn::bots::ActivityKind;
  static constexpr std::string_view name = "ActivityKind";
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
  static constexpr auto fields = std::tuple{
      field("revision", &R::revision),
      field("runs", &R::runs),
      field("removedReplies", &R::removed_replies),
  };
};
