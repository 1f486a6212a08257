/*
 * Gives every Team refusal its sentence and maps it to the error kind the screen receives. Most
 * kinds have a fixed sentence, while an unknown member, an unknown note and a database failure
 * build theirs from the `subject` they carry. `to_ipc_error` is the last step: it picks the broad
 * kind and attaches the sentence from `team_error_message`. A new Kind therefore needs a look at
 * three switches.
 */
#include "team/team_error.hpp"

namespace tarn::team {
namespace {

using Kind = TeamError::Kind;

// The views point to string literals, so they stay valid after the call. The switch has no
// default, which lets a compiler with switch warnings on report a Kind that was added without a
// sentence.
std::string_view fixed_text(Kind kind) {
  switch (kind) {
    case Kind::InvalidRole: return "the role needs 1 to 40 characters";
    case Kind::InvalidTaskText: return "the task and the done-when line need up to 2000 characters";
    case Kind::InvalidBotId: return "that is not a bot id";
    case Kind::InvalidWorktree: return "the worktree needs an absolute path with no .. steps";
    case Kind::InvalidSessionId: return "the session id needs 1 to 128 letters, digits, - or _";
    case Kind::BotHasNoSession: return "a bot runs no terminal session";
    case Kind::UnknownBot: return "that bot does not exist";
    case Kind::NotAnOrchestrator: return "only an orchestrator can have members under it";
    case Kind::HasMembers: return "a member with members under it cannot stop being an orchestrator";
    case Kind::BotStaysOrchestrator: return "a bot only orchestrates, so it stays an orchestrator";
    case Kind::BotNeverUnder: return "a bot only orchestrates, so it is never under an orchestrator";
    case Kind::OrchestratorUnderOwnMember: return "an orchestrator cannot answer to one of its own members";
    case Kind::SelfLink: return "a member cannot be its own orchestrator or pair with itself";
    case Kind::OtherWorktree: return "members of different worktrees cannot be linked or answer to each other";
    case Kind::BotKeepsRole: return "a bot keeps its name as its role, so only agents take a new role";
    case Kind::BotAlreadyInTeam: return "that bot is already in this worktree's team";
    case Kind::TwoBots: return "two bots do not talk to each other";
    case Kind::AlreadyPaired: return "these two members already talk";
    case Kind::PairedThroughTree: return "an orchestrator and its member already talk through the tree";
    case Kind::NoTaskWithoutOrchestrator: return "a member with no orchestrator has no task";
    case Kind::SessionTaken: return "that terminal already belongs to a member of a team";
    case Kind::DependencyCycle: return "a task cannot wait for itself, or for a task that waits for it";
    case Kind::DependencyOtherWorktree: return "a task can only wait for tasks of its own worktree";
    case Kind::InvalidKey: return "a member's key needs 1 to 60 characters";
    case Kind::DuplicateKey: return "two members of the batch have the same key";
    case Kind::QuestionOrAnswerOnly: return "only a question or an answer goes between two members";
    case Kind::InvalidQuestionText: return "a question or an answer needs a text of 1 to 8000 characters";
    case Kind::TaskStarted: return "the task already started, so what it waits for cannot change";
    case Kind::InvalidRolePrompt: return "a role prompt needs 1 to 4000 characters";
    case Kind::InvalidNote: return "a note name needs 1 to 60 characters and its text up to 20000";
    case Kind::EditNotUnique: return "the text to replace must appear exactly once in the note";
    // These three need the error's `subject`, which this function does not get. They are listed so
    // that the switch stays complete, and they fall through to the empty view below.
    // `team_error_message` handles them first and never asks for their text here.
    case Kind::NotFound:
    case Kind::NoteNotFound:
    case Kind::Storage: break;
  }
  return {};
}

}  // namespace

// The database error is turned into text at once and kept as the `subject`. From here on the error
// can be copied and compared like any other TeamError, but its original parts can no longer be
// read.
TeamError TeamError::storage(const persistence::AppDatabaseError& error) {
  return {Kind::Storage, persistence::fmt_database_error(error)};
}

// With NotFound and the subject "ghost" this gives "no member with id ghost". A storage failure
// passes its stored text through with nothing added.
std::string team_error_message(const TeamError& error) {
  switch (error.kind) {
    case Kind::NotFound: return "no member with id " + error.subject;
    case Kind::NoteNotFound: return "no note named " + error.subject + " in this team";
    case Kind::Storage: return error.subject;
    default: return std::string(fixed_text(error.kind));
  }
}

error::IpcError to_ipc_error(TeamError error) {
  using error::IpcErrorKind;
  // TeamRefused is the starting value, so a Kind without a case below reaches the screen as a
  // refusal. That holds for InvalidNote and NoteNotFound as well: the listed cases decide, not the
  // word in the name.
  IpcErrorKind kind = IpcErrorKind::TeamRefused;
  switch (error.kind) {
    case Kind::NotFound: kind = IpcErrorKind::TeamNotFound; break;
    // These five share the kind for malformed input, and the sentence tells them apart.
    case Kind::InvalidRole:
    case Kind::InvalidTaskText:
    case Kind::InvalidBotId:
    case Kind::InvalidWorktree:
    case Kind::InvalidSessionId: kind = IpcErrorKind::TeamInvalid; break;
    case Kind::Storage: kind = IpcErrorKind::Storage; break;
    default: break;
  }
  return {kind, team_error_message(error)};
}

}  // namespace tarn::team
