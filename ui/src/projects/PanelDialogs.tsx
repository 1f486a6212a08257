// The projects panel's dialogs, one at a time as panelDialog names it.
import { useStore } from "../lib/store";
import { IconDialog } from "./icons";
import { panelDialog } from "./instance";
import { AddProjectDialog, DeleteFolderDialog, FolderDialog, MoveDialog, RemoveProjectDialog, UnlinkDialog } from "./ProjectDialogs";
import { NewWorktreeDialog, RemoveWorktreeDialog } from "./WorktreeDialogs";

export function PanelDialogs() {
  const d = useStore(panelDialog);
  if (!d) return null;
  switch (d.kind) {
    case "addProject": return <AddProjectDialog destination={d.destination} />;
    case "newWorktree": return <NewWorktreeDialog key={JSON.stringify(d.draft)} draft={d.draft} />;
    case "removeWorktree": return <RemoveWorktreeDialog repo={d.repo} worktree={d.worktree} />;
    case "folder": return <FolderDialog mode={d.mode} folder={d.folder} parentId={d.parentId} />;
    case "move": return <MoveDialog target={d.target} />;
    case "deleteFolder": return <DeleteFolderDialog folder={d.folder} />;
    case "unlink": return <UnlinkDialog folder={d.folder} />;
    case "removeProject": return <RemoveProjectDialog repo={d.repo} />;
    case "icon": return <IconDialog repo={d.repo} />;
  }
}
