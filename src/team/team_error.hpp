#pragma once
// The one error of every Team operation: a refusal with its own sentence, or
// a failure of the app database.

#include <expected>
#include <string>

#include "error/ipc_error.hpp"
#include "persistence/app_database.hpp"

namespace tarn::team {

struct TeamError {
  enum class Kind {
    NotFound,              // "no member with id {}"
    InvalidRole,
    InvalidTaskText,
    InvalidBotId,
    InvalidWorktree,
    InvalidSessionId,
    BotHasNoSession,
    UnknownBot,
    NotAnOrchestrator,
    HasMembers,
    BotStaysOrchestrator,
    BotNeverUnder,
    OrchestratorUnderOwnMember,
    SelfLink,
    OtherWorktree,
    BotKeepsRole,
    BotAlreadyInTeam,
    TwoBots,
    AlreadyPaired,
    PairedThroughTree,
    NoTaskWithoutOrchestrator,
    SessionTaken,
    DependencyCycle,
    DependencyOtherWorktree,
    InvalidKey,
    DuplicateKey,
    QuestionOrAnswerOnly,
    InvalidQuestionText,
    TaskStarted,
    InvalidRolePrompt,
    InvalidNote,
    NoteNotFound,          // "no note named {} in this team"
    EditNotUnique,
    Storage,
  };
  Kind kind = Kind::Storage;
  std::string subject;  // the id or name of NotFound and NoteNotFound, the failure text of Storage

  static TeamError not_found(std::string id) { return {Kind::NotFound, std::move(id)}; }
  static TeamError note_not_found(std::string name) { return {Kind::NoteNotFound, std::move(name)}; }
  static TeamError storage(const persistence::AppDatabaseError& error);
  friend bool operator==(const TeamError&, const TeamError&) = default;
};

/// A failed result of `kind`, for the refusals that carry no subject.
inline std::unexpected<TeamError> refuse(TeamError::Kind kind) { return std::unexpected(TeamError{kind, {}}); }

/// The error's sentence: lower case, no full stop.
std::string team_error_message(const TeamError& error);

/// teamNotFound, teamInvalid, teamRefused or storage, with the sentence.
error::IpcError to_ipc_error(TeamError error);

}  // namespace tarn::team
