#pragma once
// The Team commands of the screen: adding and dismissing members, the lines
// between them, the shared notes and a turn's changes (the snapshot, the
// questions and a thread's workers are orchestration/work_view_commands). Each runs its work on the blocking pool; a
// change announces its success with "team-changed".

#include "ipc/command_entry.hpp"

namespace tarn::team {

extern const ipc::CommandEntry kTeamAddMemberCommand;
extern const ipc::CommandEntry kTeamDismissMemberCommand;
extern const ipc::CommandEntry kTeamSetParentCommand;
extern const ipc::CommandEntry kTeamSetOrchestratorCommand;
extern const ipc::CommandEntry kTeamSetRoleCommand;
extern const ipc::CommandEntry kTeamSetTaskCommand;
extern const ipc::CommandEntry kTeamSetLinkedCommand;
extern const ipc::CommandEntry kTeamSetDependenciesCommand;
extern const ipc::CommandEntry kTeamSetExpandedCommand;
extern const ipc::CommandEntry kTeamNoteSaveCommand;
extern const ipc::CommandEntry kTeamNoteDeleteCommand;
extern const ipc::CommandEntry kTeamNoteLinkCommand;
extern const ipc::CommandEntry kTeamNoteUnlinkCommand;
extern const ipc::CommandEntry kTeamTurnChangesCommand;

}  // namespace tarn::team
