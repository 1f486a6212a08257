#pragma once
// The one error of the `tarn_` tools: a refusal with its fixed sentence, which
// reaches the calling agent as the tool's error text and the screen as an
// IpcError of kind `orchestration`.

#include <expected>
#include <string>
#include <utility>

#include "error/ipc_error.hpp"
#include "team/team_error.hpp"

namespace tarn::orchestration {

struct OrchestrationError {
  enum class Kind {
    Disabled,
    NotInTeam,
    NotOrchestrator,
    WorkerCannotOrchestrate,
    OnlyWorkerReports,
    NoMemberUnderYou,    // the member text
    AmbiguousMember,     // the trimmed text, then the ids
    MemberBusy,
    SeveralWorktrees,    // the orchestrator entries
    ModelNotTaken,
    Invalid,             // the whole message
    NoTask,
    TaskNotStartable,    // the task state word
    WaitingForMembers,   // the roles
    AlreadyReported,     // the task state word
    HooksOff,            // the agent id
    WorkerStopped,
    WorkerStillRunning,  // the role
    NoWorker,
    QuestionNotTyped,
    QuestionNotAnswered,
    TaskNotTaken,
    NotInYourTeam,       // the member text
    AskSelf,
    AnswerWouldWait,
    Refused,             // the whole sentence
    TeamRefusal,         // the Team error's sentence
    Database,            // the database failure
  };
  Kind kind = Kind::Invalid;
  std::string detail;
  std::string ids;  // AmbiguousMember only

  static OrchestrationError of(Kind kind, std::string detail = {}) { return {kind, std::move(detail), {}}; }
  static OrchestrationError invalid(std::string message) { return of(Kind::Invalid, std::move(message)); }
  static OrchestrationError refused(std::string sentence) { return of(Kind::Refused, std::move(sentence)); }
  static OrchestrationError team(const team::TeamError& error);
  friend bool operator==(const OrchestrationError&, const OrchestrationError&) = default;
};

/// A failed result of `kind`, as the service's steps return it.
inline std::unexpected<OrchestrationError> refuse(OrchestrationError::Kind kind, std::string detail = {}) {
  return std::unexpected(OrchestrationError::of(kind, std::move(detail)));
}

/// The error's sentence, as the agent reads it.
std::string error_text(const OrchestrationError& error);

/// Kind `orchestration` with the sentence.
error::IpcError to_ipc_error(const OrchestrationError& error);

}  // namespace tarn::orchestration
