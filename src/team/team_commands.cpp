/*
 * Turns requests from the screen into calls on the shared TeamService and sends the service's
 * answer back unchanged in most cases. The handlers in the unnamed namespace hold the work, and
 * the command entries below them bind each handler to its name, its argument names and the
 * blocking run mode. A handler that changes the Team passes its result through `announced`, which
 * emits the event after the service call has returned. Reading a turn's changes skips that step.
 * Dismissing a member also reaches into the terminal manager, between the Team change and its
 * event.
 */
#include "team/team_commands.hpp"

#include "ipc/command.hpp"
#include "team/team_events.hpp"
#include "team/team_service.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::team {
namespace {

using Service = ipc::State<TeamService>;

// Announces a success of `result`; a refusal changes nothing and says nothing.
template <typename T>
TeamResult<T> announced(AppHandle& app, TeamResult<T> result) {
  // This tests whether the call succeeded, not the value it carries. A TeamResult<bool> holding
  // false, or one holding an empty optional, still emits the event.
  if (result) emit_team_changed(app);
  return result;
}

// The new member goes back in the reply, so the caller learns its id without reading the Team
// again.
TeamResult<TeamMember> team_add_member(AppHandle app, Service service, NewTeamMember member) {
  return announced(app, service->add_member(member));
}

// Two levels of result meet here: the outer one says whether the member was removed, the inner
// optional names the terminal session it ran in. A member that never had a terminal gives a
// success holding nullopt, which the screen receives as null.
TeamResult<std::optional<std::string>> team_dismiss_member(AppHandle app, Service service,
                                                           ipc::State<terminal::TerminalManager> terminals,
                                                           std::string member_id) {
  // The Team is changed first and the terminal closed second, so a refused removal leaves the
  // terminal running.
  auto removed = service->remove_member(member_id);
  // The member is gone whatever the terminal does; the Team lock is no longer held here.
  if (removed && *removed) (void)terminals->close_and_report(**removed);
  // The event goes out after the close attempt, so a screen that reads the Team again on it does
  // so when the terminal has been dealt with. `removed` may be moved from here because its session
  // id was already used above.
  return announced(app, std::move(removed));
}

// A request that leaves out parentId arrives with `parent_id` as nullopt, and it is handed to the
// service as it is.
TeamResult<void> team_set_parent(AppHandle app, Service service, std::string member_id,
                                 std::optional<std::string> parent_id) {
  return announced(app, service->set_parent(member_id, parent_id));
}

TeamResult<void> team_set_orchestrator(AppHandle app, Service service, std::string member_id, bool orchestrator) {
  return announced(app, service->set_orchestrator(member_id, orchestrator));
}

TeamResult<void> team_set_role(AppHandle app, Service service, std::string member_id, std::string role) {
  return announced(app, service->set_role(member_id, role));
}

// Both texts travel in one call, so changing the task together with its acceptance line announces
// once, not twice.
TeamResult<void> team_set_task(AppHandle app, Service service, std::string member_id, std::string task,
                               std::string acceptance) {
  return announced(app, service->set_task(member_id, task, acceptance));
}

TeamResult<void> team_set_linked(AppHandle app, Service service, std::string a, std::string b, bool linked) {
  return announced(app, service->set_linked(a, b, linked));
}

TeamResult<void> team_set_dependencies(AppHandle app, Service service, std::string member_id,
                                       std::vector<std::string> depends_on) {
  return announced(app, service->set_dependencies(member_id, depends_on));
}

TeamResult<void> team_set_expanded(AppHandle app, Service service, std::string member_id, bool expanded) {
  return announced(app, service->set_expanded(member_id, expanded));
}

// The bool sits inside the TeamResult, so there are three outcomes: true, false and an error.
// Saving a new name without `expected` gives true; the same request again gives false, since a
// note now exists. Both emit the event, and an error does not.
TeamResult<bool> team_note_save(AppHandle app, Service service, std::string worktree, std::string name,
                                std::optional<std::string> expected, std::string content) {
  // A save that answers false is no failure: the screen still reads the Team again.
  return announced(app, service->save_note_if_unchanged(worktree, name, expected, content));
}

TeamResult<void> team_note_delete(AppHandle app, Service service, std::string worktree, std::string name) {
  return announced(app, service->delete_note(worktree, name));
}

TeamResult<void> team_note_link(AppHandle app, Service service, std::string worktree, std::string name,
                                std::string member_id) {
  return announced(app, service->link_note(worktree, name, member_id));
}

TeamResult<void> team_note_unlink(AppHandle app, Service service, std::string worktree, std::string name,
                                  std::string member_id) {
  // The service answers with a value that this command does not pass on, so the result is rebuilt
  // as void. Success of either value is announced, while an error keeps its kind and text for the
  // screen.
  auto unlinked = service->unlink_note(worktree, name, member_id);
  return announced(app, unlinked ? TeamResult<void>{} : TeamResult<void>(std::unexpected(unlinked.error())));
}

// There is no AppHandle parameter because a read has nothing to announce. An unknown message id is
// a success holding nullopt, not an error.
TeamResult<std::optional<tarn_core::changes::TurnChanges>> team_turn_changes(Service service,
                                                                            std::string message_id) {
  return service->turn_changes_of(message_id);
}

using ipc::RunMode;

}  // namespace

// Adds a member to the team of its worktree.
constinit const ipc::CommandEntry kTeamAddMemberCommand = ipc::command<&team_add_member>(
    {.name = "team_add_member",
     .args = {"member"},
     .run = RunMode::Blocking});
// The names in `args` follow the order of the handler's own parameters; AppHandle and the
// ipc::State parameters are not listed. They are written in snake case here, while the screen
// sends camel case, so `member_id` is read from "memberId". These objects are const at namespace
// scope and would be private to this file without the extern declarations in the header.
constinit const ipc::CommandEntry kTeamDismissMemberCommand = ipc::command<&team_dismiss_member>(
    {.name = "team_dismiss_member", .args = {"member_id"}, .run = RunMode::Blocking,
     .doc = "Removes a member. Returns the terminal session it ran in, if any, so the screen can close that terminal."});
constinit const ipc::CommandEntry kTeamSetParentCommand = ipc::command<&team_set_parent>(
    {.name = "team_set_parent", .args = {"member_id", "parent_id"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kTeamSetOrchestratorCommand = ipc::command<&team_set_orchestrator>(
    {.name = "team_set_orchestrator", .args = {"member_id", "orchestrator"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kTeamSetRoleCommand = ipc::command<&team_set_role>(
    {.name = "team_set_role", .args = {"member_id", "role"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kTeamSetTaskCommand = ipc::command<&team_set_task>(
    {.name = "team_set_task", .args = {"member_id", "task", "acceptance"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kTeamSetLinkedCommand = ipc::command<&team_set_linked>(
    {.name = "team_set_linked", .args = {"a", "b", "linked"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kTeamSetDependenciesCommand = ipc::command<&team_set_dependencies>(
    {.name = "team_set_dependencies", .args = {"member_id", "depends_on"}, .run = RunMode::Blocking,
     .doc = "Sets what a member waits for. Only a member whose task has not started may change it."});
constinit const ipc::CommandEntry kTeamSetExpandedCommand = ipc::command<&team_set_expanded>(
    {.name = "team_set_expanded", .args = {"member_id", "expanded"}, .run = RunMode::Blocking});
// `expected` comes before `content`, as in the handler. Both carry note text, so swapping the two
// names would compare against the new text and store the old one.
constinit const ipc::CommandEntry kTeamNoteSaveCommand = ipc::command<&team_note_save>(
    {.name = "team_note_save", .args = {"worktree", "name", "expected", "content"}, .run = RunMode::Blocking,
     .doc = "Creates a note, or replaces its text when the note still reads `expected` (None for a new note). Returns false and\n"
            "writes nothing when the note moved on meanwhile, so the screen keeps the text it has and shows the current one."});
constinit const ipc::CommandEntry kTeamNoteDeleteCommand = ipc::command<&team_note_delete>(
    {.name = "team_note_delete", .args = {"worktree", "name"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kTeamNoteLinkCommand = ipc::command<&team_note_link>(
    {.name = "team_note_link", .args = {"worktree", "name", "member_id"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kTeamNoteUnlinkCommand = ipc::command<&team_note_unlink>(
    {.name = "team_note_unlink", .args = {"worktree", "name", "member_id"}, .run = RunMode::Blocking});
constinit const ipc::CommandEntry kTeamTurnChangesCommand = ipc::command<&team_turn_changes>(
    {.name = "team_turn_changes",
     .args = {"message_id"},
     .run = RunMode::Blocking,
     .doc = "The changes a turn made, kept with the report that ended it. None when no summary was kept for that message."});

}  // namespace tarn::team
