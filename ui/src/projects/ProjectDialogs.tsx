import { useRef, useState } from "react";
import { commands, type Folder, type LinkedFolderPreview, type Repo } from "../ipc/generated";
import { errorText, unwrapIpc } from "../ipc/ipc-result";
import { shell } from "../lib/shell_bridge";
import { ConfirmDialog } from "../main_window/ConfirmDialog";
import { Dialog } from "../components/Dialog";
import { toastError } from "../toasts/toasts";
import { panelDialog, workspace } from "./instance";
import { isLinkedRoot, isMirrored, lastComponent, NO_WORKSPACE, previewText } from "./tree";
import { RemoteProjectForm } from "../remote/RemoteProjectForm";
import { Button } from "../components/Button";
import { Select, TextField } from "../components/fields";

const close = () => panelDialog.set(null);

// None for a project that goes to no workspace: "Adding to No workspace" reads as a refusal.
function destinationName(id: string | null): string | null {
  if (id === null) return null;
  return workspace.store.get().folders.find((f) => f.id === id)?.name ?? null;
}

export function AddProjectDialog({ destination }: { destination: string | null }) {
  const [mode, setMode] = useState<"choose" | "create" | "import" | "clone">("choose");
  const [name, setName] = useState("");
  const [location, setLocation] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const browse = async () => {
    close();
    let path: string | null;
    try {
      path = await shell.pickFolder("Choose a git repository to add");
    } catch (e) {
      toastError("Something went wrong", errorText(e));
      return;
    }
    if (!path) return;
    try {
      await workspace.addProject(path, destination);
    } catch (e) {
      toastError(`${path} is not a git repository.`, errorText(e));
    }
  };

  const create = async () => {
    if (!location || !name.trim()) return;
    setBusy(true);
    setError(null);
    try {
      await workspace.createProject(location, name, destination);
      close();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <Dialog title="Add project" description="Start from a git repository already on this computer, or create an empty one." onClose={close}>
      {destinationName(destination) !== null && <p className="hint">{`Adding to ${destinationName(destination)}`}</p>}
      {mode === "choose" ? (<>
        <div className="choice-list">
          <Button className="choice" onClick={() => void browse()}>
            <strong>Browse project</strong>
            <span>Pick a git repository that already exists on this computer.</span>
          </Button>
          <Button className="choice" onClick={() => setMode("create")}>
            <strong>Create new project</strong>
            <span>Start an empty git repository in a folder you choose.</span>
          </Button>
          <Button className="choice" onClick={() => setMode("import")}>
            <strong>Open from a remote host</strong>
            <span>Use a git repository that already exists on an SSH host.</span>
          </Button>
          <Button className="choice" onClick={() => setMode("clone")}>
            <strong>Clone on a remote host</strong>
            <span>Let an SSH host clone a repository from its Git URL.</span>
          </Button>
        </div>
        <div className="dialog-buttons">
          <Button onClick={close}>Cancel</Button>
        </div>
      </>) : mode === "import" || mode === "clone" ? (
        <RemoteProjectForm kind={mode} onBack={() => setMode("choose")} onDone={close} />
      ) : (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <p>Name the project and choose the folder it is created in.</p>
          <TextField label="Project name" value={name} placeholder="my-project" onChange={(e) => setName(e.currentTarget.value)} />
          <div className="field">
            <span className="field-label">Location</span>
            <span className="path">{location ?? "No folder chosen"}</span>
            <Button
              onClick={() =>
                shell.pickFolder("Choose where to create the project").then((p) => p && setLocation(p), (e) => setError(errorText(e)))
              }
            >
              Choose folder…
            </Button>
            <span className="hint">The project folder is created inside this location.</span>
          </div>
          {error && <p className="field-error" role="alert">{error}</p>}
          <div className="dialog-buttons">
            <Button onClick={() => setMode("choose")}>Back</Button>
            <Button type="submit" className="primary" disabled={busy || !name.trim() || !location}>Create project</Button>
          </div>
        </form>
      )}
    </Dialog>
  );
}

type PreviewState = { state: "none" } | { state: "loading" } | { state: "ready"; preview: LinkedFolderPreview } | { state: "error"; message: string };

export function FolderDialog(props: { mode: "newWorkspace" | "newGroup" | "rename"; folder?: Folder; parentId: string | null }) {
  const renaming = props.mode === "rename";
  const isWorkspace = renaming ? props.folder?.parentId === null : props.mode === "newWorkspace";
  const [name, setName] = useState(renaming ? (props.folder?.name ?? "") : "");
  const [dir, setDir] = useState<string | null>(null);
  const [preview, setPreview] = useState<PreviewState>({ state: "none" });
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const latest = useRef(0);

  const title = renaming ? (isWorkspace ? "Rename workspace" : "Rename group") : isWorkspace ? "New workspace" : "New group";
  const description = isWorkspace
    ? "A workspace contains projects and one level of groups."
    : "Groups contain projects, not other groups. Nothing on disk moves.";

  const choose = async () => {
    let path: string | null;
    try {
      path = await shell.pickFolder(isWorkspace ? "Choose a folder to link to the workspace" : "Choose a folder to link to the group");
    } catch (e) {
      setError(errorText(e));
      return;
    }
    if (!path) return;
    const ticket = ++latest.current;
    setDir(path);
    if (!name.trim()) setName(lastComponent(path));
    setPreview({ state: "loading" });
    try {
      const p = await commands.previewLinkedFolder(path).then(unwrapIpc);
      if (ticket === latest.current) setPreview({ state: "ready", preview: p });
    } catch (e) {
      if (ticket === latest.current) setPreview({ state: "error", message: errorText(e) });
    }
  };

  const unlink = () => {
    latest.current++;
    setDir(null);
    setPreview({ state: "none" });
  };

  const confirm = renaming ? "Save" : dir ? "Create and link" : isWorkspace ? "Create workspace" : "Create group";
  const enabled = name.trim() !== "" && (!dir || preview.state === "ready") && !busy;

  const submit = async () => {
    setBusy(true);
    setError(null);
    try {
      if (renaming && props.folder) await workspace.renameFolder(props.folder.id, name);
      else await workspace.createFolder(name, isWorkspace ? null : props.parentId, dir);
      close();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <Dialog title={title} description={description} onClose={close}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (enabled) void submit();
        }}
      >
        <TextField label="Name" value={name} placeholder="Work" error={error} onChange={(e) => setName(e.currentTarget.value)} />
        {!renaming && (
          <div className="field">
            <span className="field-label">Link to a folder on disk</span>
            <span className="path">{dir ?? "Not linked"}</span>
            <div className="row">
              <Button onClick={() => void choose()}>{dir ? "Change folder…" : "Choose folder…"}</Button>
              {dir && <Button onClick={unlink}>Don't link</Button>}
            </div>
            {!dir && <span className="hint">Git repositories are discovered from this directory. The sidebar still shows only one level of groups.</span>}
            {preview.state === "loading" && <span className="hint" role="status">Looking at the folder…</span>}
            {preview.state === "ready" && <span className="hint" role="status">{previewText(preview.preview)}</span>}
            {preview.state === "error" && <span className="field-error" role="alert">{preview.message}</span>}
          </div>
        )}
        <div className="dialog-buttons">
          <Button onClick={close}>Cancel</Button>
          <Button type="submit" className="primary" disabled={!enabled}>{confirm}</Button>
        </div>
      </form>
    </Dialog>
  );
}

export function MoveDialog({ target }: { target: { repo: Repo } | { folder: Folder } }) {
  const s = workspace.store.get();
  const tree = workspace.tree();
  const isRepo = "repo" in target;
  const name = isRepo ? target.repo.name : target.folder.name;
  const currentScope = isRepo ? (tree.scopeOfProject.get(target.repo.id) ?? NO_WORKSPACE) : (target.folder.parentId ?? NO_WORKSPACE);
  const currentGroup = isRepo && target.repo.folderId !== currentScope ? target.repo.folderId : null;
  const workspaces = tree.scopes.filter((sc) => sc.folder && (isRepo || sc.id !== target.folder.id));
  const [scopeId, setScopeId] = useState<string>(currentScope);
  const [groupId, setGroupId] = useState<string | null>(currentGroup);
  const [error, setError] = useState<string | null>(null);
  const scope = tree.scopes.find((sc) => sc.id === scopeId);
  const groups = (scope?.groups ?? []).map((g) => g.folder).filter((f) => !isLinkedRoot(f) && !isMirrored(f));
  const currentGroupFolder = currentGroup ? s.folders.find((f) => f.id === currentGroup) : undefined;
  // The group it is in now, when that group cannot be chosen: shown, never offered.
  const hiddenGroup = currentGroupFolder && scopeId === currentScope && !groups.some((g) => g.id === currentGroup)
    ? { value: currentGroupFolder.id, label: currentGroupFolder.name, disabled: true } : null;
  const sameAsNow = scopeId === currentScope && (!isRepo || groupId === currentGroup);

  const submit = async () => {
    setError(null);
    try {
      if (isRepo) await workspace.moveProject(target.repo.id, groupId ?? (scopeId === NO_WORKSPACE ? null : scopeId));
      else await workspace.moveFolder(target.folder.id, scopeId === NO_WORKSPACE ? null : scopeId);
      close();
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <Dialog title={`Move ${name}`} description="Choose its destination in the sidebar. Files, worktrees, and running terminals stay where they are." onClose={close}>
      <Select
        label="Workspace"
        value={scopeId}
        options={[...workspaces.map((w) => ({ value: w.id, label: w.name })), ...(isRepo ? [{ value: NO_WORKSPACE, label: "No workspace" }] : [])]}
        onChange={(e) => {
          setScopeId(e.currentTarget.value);
          setGroupId(null);
        }}
      />
      {isRepo && scopeId !== NO_WORKSPACE && (
        <Select
          label="Group"
          value={groupId ?? ""}
          options={[{ value: "", label: "Ungrouped" }, ...groups.map((g) => ({ value: g.id, label: g.name })), ...(hiddenGroup ? [hiddenGroup] : [])]}
          onChange={(e) => setGroupId(e.currentTarget.value || null)}
        />
      )}
      {error && <p className="field-error" role="alert">{error}</p>}
      <div className="dialog-buttons">
        <Button onClick={close}>Cancel</Button>
        <Button variant="primary" disabled={sameAsNow} onClick={() => void submit()}>Move here</Button>
      </div>
    </Dialog>
  );
}

export function DeleteFolderDialog({ folder }: { folder: Folder }) {
  const isWorkspace = folder.parentId === null;
  const linked = isLinkedRoot(folder);
  const text = isWorkspace
    ? linked
      ? "This stops following the linked directory. Direct projects go to No workspace and its groups become separate workspaces. Nothing is removed from disk."
      : "Direct projects go to No workspace. Existing groups become separate workspaces. Nothing is removed from disk."
    : linked
      ? "The folder stops following its directory on disk. Its folders and projects move up one level. Nothing is removed from disk."
      : "Its folders and projects move up one level. Nothing is removed from disk.";
  return (
    <ConfirmDialog
      onClose={close}
      title={`Delete ${folder.name}?`}
      text={text}
      confirm={isWorkspace ? "Delete workspace" : "Delete group"}
      failure="Could not save the folder"
      run={() => workspace.deleteFolder(folder.id)}
    />
  );
}

export function UnlinkDialog({ folder }: { folder: Folder }) {
  return (
    <ConfirmDialog
      onClose={close}
      title={`Unlink ${folder.name}?`}
      text="It stops following its directory. The folders and projects it made stay here as ordinary ones. Nothing is removed from disk."
      confirm="Unlink"
      failure="Could not unlink the folder"
      run={() => workspace.unlinkFolder(folder.id)}
    />
  );
}

export function RemoveProjectDialog({ repo }: { repo: Repo }) {
  return (
    <ConfirmDialog
      onClose={close}
      title={`Remove ${repo.name} from the list?`}
      text={
        repo.linkedRootId
          ? "Nothing is deleted from disk. It was found by a linked folder, so it stays out of the list until you unlink that folder."
          : "Nothing is deleted from disk. Its worktrees stay where they are."
      }
      confirm="Remove from list"
      failure="Something went wrong"
      run={() => workspace.removeProject(repo.id)}
    />
  );
}
