// The Team commands this view calls, unwrapped from the generated bindings.
import { commands } from "../ipc/generated";
import { unwrapped, type Unwrapped } from "../ipc/ipc-result";

const TEAM_COMMANDS = [
  "teamSnapshot", "teamAddMember", "teamDismissMember", "teamSetParent", "teamSetExpanded",
  "teamSetRole", "teamSetTask", "teamSetOrchestrator", "teamSetLinked", "teamSetDependencies",
  "teamNoteSave", "teamNoteDelete", "teamNoteLink", "teamNoteUnlink",
  "teamQueries", "teamTurnChanges",
  // The bots that may join a team.
  "botsList",
] as const;

export const teamApi: { [K in (typeof TEAM_COMMANDS)[number]]: Unwrapped<(typeof commands)[K]> } =
  unwrapped(commands, TEAM_COMMANDS);
