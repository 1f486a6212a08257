// The window's one remote store, its tasks reading the workspace again when they finish.
import { workspace } from "../projects/instance";
import { createRemoteStore } from "./remote_store";

export const remote = createRemoteStore(undefined, {
  refreshProject: (repoId) => workspace.refreshWorktrees(repoId),
  refreshAllProjects: async () => {
    await workspace.refreshStructure();
    await workspace.refreshAllWorktrees(false);
  },
});
