/*
 * Maps a refusal's kind to the English sentence an agent reads, and wraps that sentence for the
 * screen. Some sentences are fixed, some have the error's detail set into them, and a few kinds
 * carry their whole sentence in the detail. A Team error becomes such a ready sentence when it
 * enters here, so both outputs go through the same switch.
 */
#include "orchestration/orchestration_error.hpp"

#include <fmt/format.h>

namespace tarn::orchestration {

using Kind = OrchestrationError::Kind;

// The Team error is flattened to its sentence here, so its own kind is lost: callers can test for
// TeamRefusal but not for which Team rule refused.
OrchestrationError OrchestrationError::team(const team::TeamError& error) {
  return of(Kind::TeamRefusal, team::team_error_message(error));
}

// The switch has no default and names every Kind. A kind added without a case would fall through
// to the last return and show its bare detail, which is empty for kinds built without one.
std::string error_text(const OrchestrationError& error) {
  const std::string& d = error.detail;
  switch (error.kind) {
    case Kind::Disabled: return "orchestration is turned off in Tarn's settings, so this tool does nothing";
    case Kind::NotInTeam:
      return "this agent is not in a team, so it has no members to orchestrate: the person adds it in the Team tab";
    case Kind::NotOrchestrator:
      return "this agent is a member but not an orchestrator: the person makes it one in the Team tab";
    case Kind::WorkerCannotOrchestrate:
      return "a worker cannot add members, start workers or check on them; only an orchestrator can";
    case Kind::OnlyWorkerReports: return "only a worker reports to its orchestrator";
    case Kind::NoMemberUnderYou: return fmt::format("no member {} under you", d);
    // Needs both strings. The `of` builder leaves ids empty, so the creator sets it afterwards:
    // detail "Ana" with ids "a1, b2" ends in "use one of their ids: a1, b2".
    case Kind::AmbiguousMember: return fmt::format("several members are called {}: use one of their ids: {}", d, error.ids);
    case Kind::MemberBusy:
      return "the member is still working on its task: talk to it with tarn_ask, or stop it first";
    case Kind::SeveralWorktrees:
      return fmt::format("you orchestrate in several worktrees, so name the orchestrator with parentId: {}", d);
    case Kind::ModelNotTaken: return "this agent takes no model when Tarn starts it, so start it without one";
    case Kind::Invalid: return d;
    case Kind::NoTask: return "the member has no task yet: give it one with tarn_member_add or in the Team tab";
    case Kind::TaskNotStartable: return fmt::format("the task is {}, so it cannot start", d);
    case Kind::WaitingForMembers: return fmt::format("the task waits for members that are not done yet: {}", d);
    case Kind::AlreadyReported: return fmt::format("the task already has its report: it is {}", d);
    case Kind::HooksOff:
      return fmt::format(
          "{} is off in Tarn's settings, so its workers could not report back: turn it on under Agents, then start "
          "the worker again",
          d);
    case Kind::WorkerStopped: return "this worker has been stopped, so it cannot report";
    case Kind::WorkerStillRunning:
      return fmt::format("the worker of {} is still running: stop it before it leaves the team", d);
    case Kind::NoWorker: return "this member has not started a worker yet";
    // Tells the agent that asking again sends no duplicate, since nothing reached the worker.
    // QuestionNotAnswered is the opposite case: the text is already in the worker, so it points to
    // reading instead.
    case Kind::QuestionNotTyped:
      return "the question was not typed and nothing was sent: the worker was busy, had another question first, or "
             "the person had a draft in its input. Ask again later, or read the worker with tarn_worker_read";
    case Kind::QuestionNotAnswered:
      return "the question was typed into the worker, and it did not answer in time. Read the worker with "
             "tarn_worker_read to see how far it got";
    case Kind::TaskNotTaken:
      return "the worker was busy and did not take the task in time, so nothing was sent: ask again later, or read "
             "the worker with tarn_worker_read";
    case Kind::NotInYourTeam:
      return fmt::format("{} is not in your team: a member can only ask the members of its own team", d);
    case Kind::AskSelf: return "a member cannot ask itself";
    case Kind::AnswerWouldWait:
      return "that member already waits for an answer from you, directly or through others, so it cannot answer "
             "you: ask someone else, or wait until its answer to you is in";
    case Kind::Refused: return d;
    case Kind::TeamRefusal: return d;
    case Kind::Database: return fmt::format("the orchestration could not use the database: {}", d);
  }
  // Reached by no named kind; it gives the function a result for a value outside the enum.
  return d;
}

// Every refusal gets the same IPC kind, so the screen can tell refusals apart by their text alone.
error::IpcError to_ipc_error(const OrchestrationError& error) {
  return error::IpcError{error::IpcErrorKind::Orchestration, error_text(error)};
}

}  // namespace tarn::orchestration
