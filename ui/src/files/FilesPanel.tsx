// The files panel beside the terminals: the worktree's tree, loaded one
// folder at a time and read again when the watcher names a folder, search by
// name, and creating, renaming, deleting and revealing entries.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../ipc/ipc-result";
import { shell } from "../lib/shell_bridge";
import { useStore } from "../lib/store";
import { Dialog } from "../components/Dialog";
import { eventHandlers } from "../main_window/event_handlers";
import { withShortcut } from "../main_window/frame";
import { terminalActions } from "../main_window/terminals";
import { workspace } from "../projects/instance";
import { toastError } from "../toasts/toasts";
import { foldersToReload, joinPath, parentOf, withoutFolder } from "./file_paths";
import { filesCommands, type DirectoryListing, type FileEntry, type FileMatch, type WorktreeChanged } from "./files_api";
import { filesPanel, followRename, isBeingRemoved, openFile, requestOpen } from "./files_store";
import "./files.css";
import { FilePlus, FolderOpen, FolderPlus } from "lucide-react";
import { Button, IconButton } from "../components/Button";
import { Checkbox, TextField } from "../components/fields";

const SEARCH_DELAY_MS = 150;

// Each question belongs to the worktree it was asked in: another worktree may
// hold a file of the same name.
type Ask = { worktree: string } & (
  | { kind: "create"; folder: boolean; directory: string }
  | { kind: "rename"; path: string }
  | { kind: "delete"; path: string }
);

interface Selected {
  path: string;
  directory: boolean;
}

function NameDialog(props: { title: string; initial: string; action: string; onDone: (name: string | null) => void }) {
  const [name, setName] = useState(props.initial);
  return (
    <Dialog title={props.title} onClose={() => props.onDone(null)}
      primary={{ label: props.action, run: () => props.onDone(name), disabled: name.trim() === "" }}>
      <TextField label="Name" value={name} onChange={(e) => setName(e.currentTarget.value)} />
    </Dialog>
  );
}

/// The strip that shows and hides the files panel.
export function FilesToggle() {
  const { selectedWorktreePath } = useStore(workspace.store);
  const shown = useStore(filesPanel);
  if (!selectedWorktreePath) return null;
  return (
    <Button
      className="files-toggle"
      aria-pressed={shown}
      title={withShortcut(shown ? "Hide the files" : "Show the files", "toggleFilesPanel")}
      onClick={() => filesPanel.set(!shown)}
    >
      Files
    </Button>
  );
}

export function FilesPanel() {
  const { selectedWorktreePath: worktree } = useStore(workspace.store);
  const shown = useStore(filesPanel);
  const [listings, setListings] = useState<Map<string, DirectoryListing>>(new Map());
  const [expanded, setExpanded] = useState<Set<string>>(new Set([""]));
  const [selected, setSelected] = useState<Selected | null>(null);
  const [query, setQuery] = useState("");
  const [matches, setMatches] = useState<FileMatch[] | null>(null);
  const [withHidden, setWithHidden] = useState(false);
  const [withIgnored, setWithIgnored] = useState(false);
  const [ask, setAsk] = useState<Ask | null>(null);
  const worktreeRef = useRef(worktree);
  worktreeRef.current = worktree;
  const expandedRef = useRef(expanded);
  expandedRef.current = expanded;

  // Reads folders again; one that is gone (or refused) is dropped from the tree.
  const load = useCallback(async (folders: string[], report = false) => {
    const here = worktreeRef.current;
    if (!here) return;
    const read = await Promise.allSettled(folders.map((f) => filesCommands.list(here, f)));
    // The store, not this view's last render, says what is shown now: an
    // answer for a worktree the selection has left is dropped.
    if (workspace.store.get().selectedWorktreePath !== here) return;
    setListings((prev) => {
      const next = new Map(prev);
      read.forEach((r, i) => (r.status === "fulfilled" ? next.set(folders[i], r.value) : next.delete(folders[i])));
      return next;
    });
    const failed = folders.filter((_, i) => read[i].status === "rejected");
    for (const folder of failed) {
      if ((folder !== "" && !report) || isBeingRemoved(here)) continue;
      const r = read[folders.indexOf(folder)] as PromiseRejectedResult;
      toastError(folder === "" ? "Could not list the worktree's files" : `Could not open ${folder}`, errorText(r.reason));
    }
    if (failed.length > 0) setExpanded((prev) => failed.reduce((s, f) => (f === "" ? s : withoutFolder(s, f)), prev));
  }, []);

  const reloadOpen = useCallback(() => void load([...expandedRef.current]), [load]);

  useEffect(() => {
    setListings(new Map());
    setExpanded(new Set([""]));
    setSelected(null);
    setQuery("");
    setMatches(null);
    setAsk(null);
    if (worktree) void load([""]);
  }, [worktree, load]);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void shell.listen("worktree-changed", (payload) => {
      const change = payload as WorktreeChanged;
      if (change.worktreePath !== worktreeRef.current) return;
      const folders = foldersToReload(expandedRef.current, change);
      if (folders.length > 0) void load(folders);
    }).then((u) => (gone ? u() : (unlisten = u)));
    eventHandlers["focus-refresh"] = reloadOpen;
    terminalActions.current.toggleFilesPanel = () => filesPanel.set((v) => !v);
    return () => {
      gone = true;
      unlisten?.();
      if (eventHandlers["focus-refresh"] === reloadOpen) eventHandlers["focus-refresh"] = undefined;
    };
  }, [load, reloadOpen]);

  // Search as the user types, the newest query winning.
  useEffect(() => {
    const here = worktree;
    if (!here || query.trim() === "") {
      setMatches(null);
      return;
    }
    let stale = false;
    const timer = window.setTimeout(() => {
      filesCommands.search(here, "", query, withIgnored, withHidden).then(
        (found) => !stale && setMatches(found),
        (e) => !stale && toastError("Could not search the files", errorText(e)),
      );
    }, SEARCH_DELAY_MS);
    return () => {
      stale = true;
      window.clearTimeout(timer);
    };
  }, [worktree, query, withHidden, withIgnored]);

  if (!worktree || !shown) return null;

  const toggle = (path: string) => {
    const open = expanded.has(path);
    setExpanded(open ? withoutFolder(expanded, path) : new Set([...expanded, path]));
    if (!open) void load([path], true);
  };

  const open = (path: string) => {
    setSelected({ path, directory: false });
    requestOpen({ worktreePath: worktree, path });
  };

  const targetFolder = () => (selected ? (selected.directory ? selected.path : parentOf(selected.path)) : "");

  const finish = async (name: string | null) => {
    const a = ask;
    setAsk(null);
    if (!a || name === null) return;
    try {
      if (a.kind === "create") {
        const made = await filesCommands.create(a.worktree, a.directory, name, a.folder);
        if (a.directory !== "") setExpanded((prev) => new Set([...prev, a.directory]));
        await load([a.directory]);
        if (a.folder) setSelected({ path: made, directory: true });
        else open(made);
      } else if (a.kind === "rename") {
        const moved = await filesCommands.rename(a.worktree, a.path, name);
        await load([parentOf(a.path)]);
        setSelected({ path: moved, directory: false });
        followRename(a.worktree, a.path, moved);
      }
    } catch (e) {
      toastError(a.kind === "create" ? `Could not create ${name}` : `Could not rename ${a.path}`, errorText(e));
    }
  };

  const remove = async (here: string, path: string) => {
    setAsk(null);
    try {
      await filesCommands.remove(here, path);
      setSelected(null);
      const current = openFile.get();
      if (current?.worktreePath === here && current.path === path) openFile.set(null);
      await load([parentOf(path)]);
    } catch (e) {
      toastError(`Could not delete ${path}`, errorText(e));
    }
  };

  const reveal = async () => {
    try {
      await filesCommands.reveal(worktree, selected?.path ?? "");
    } catch (e) {
      toastError("Could not open the file manager", errorText(e));
    }
  };

  const rows = (folder: string, depth: number): ReactNode[] => {
    const listing = listings.get(folder);
    if (!listing) return [];
    const out: ReactNode[] = [];
    for (const entry of listing.entries) out.push(...row(folder, entry, depth));
    if (listing.truncated) {
      out.push(<li key={`${folder}/…`} className="hint" style={{ paddingLeft: depth * 12 + 18 }}>More entries than the panel shows</li>);
    }
    return out;
  };

  const row = (folder: string, entry: FileEntry, depth: number): ReactNode[] => {
    const path = joinPath(folder, entry.name);
    const isFolder = entry.kind === "directory";
    const isOpen = isFolder && expanded.has(path);
    const current = selected?.path === path;
    const line = (
      <li key={path} className="file-row" data-file={path} data-kind={entry.kind} data-ignored={entry.ignored || undefined} aria-selected={current}>
        <Button
          className="file-name"
          style={{ paddingLeft: depth * 12 + 4 }}
          aria-expanded={isFolder ? isOpen : undefined}
          onClick={() => {
            if (isFolder) {
              setSelected({ path, directory: true });
              toggle(path);
            } else {
              open(path);
            }
          }}
        >
          <span className="file-icon" aria-hidden="true">{isFolder ? (isOpen ? "▾" : "▸") : "·"}</span>
          {entry.name}
          {entry.symlink && <span className="hint"> ↪</span>}
        </Button>
      </li>
    );
    return isOpen ? [line, ...rows(path, depth + 1)] : [line];
  };

  return (
    <aside className="files-panel" aria-label="Files" data-files-panel>
      <header className="panel-header">
        <h2>Files</h2>
        <span className="row">
          <IconButton icon={FilePlus} label="New file" onClick={() => setAsk({ worktree, kind: "create", folder: false, directory: targetFolder() })} />
          <IconButton icon={FolderPlus} label="New folder" onClick={() => setAsk({ worktree, kind: "create", folder: true, directory: targetFolder() })} />
          <IconButton icon={FolderOpen} label="Reveal in the file manager" onClick={() => void reveal()} />
        </span>
      </header>
      <div className="panel-search">
        <TextField type="search" label="Search files" hideLabel aria-label="Search files" placeholder="Search files" value={query} onChange={(e) => setQuery(e.currentTarget.value)} />
        {query.trim() !== "" && (
          <span className="row">
            <Checkbox label="Hidden" checked={withHidden} onCheckedChange={setWithHidden} />
            <Checkbox label="Ignored" checked={withIgnored} onCheckedChange={setWithIgnored} />
          </span>
        )}
      </div>
      {selected && !selected.directory && (
        <div className="row file-actions">
          <span className="hint file-selected">{selected.path}</span>
          <Button variant="link" onClick={() => setAsk({ worktree, kind: "rename", path: selected.path })}>Rename</Button>
          <Button variant="link" onClick={() => setAsk({ worktree, kind: "delete", path: selected.path })}>Delete</Button>
        </div>
      )}
      <div className="panel-scroll">
        {matches ? (
          <ul className="file-tree" aria-label="Search results">
            {matches.length === 0 && <li className="empty">No file matches</li>}
            {matches.map((m) => (
              <li key={m.path} className="file-row" data-match={m.path} data-ignored={m.ignored || undefined}>
                <Button className="file-name" onClick={() => open(m.path)}>{m.path}</Button>
              </li>
            ))}
          </ul>
        ) : (
          <ul className="file-tree" aria-label="File tree">{rows("", 0)}</ul>
        )}
      </div>
      {ask?.kind === "create" && ask.worktree === worktree && (
        <NameDialog
          title={ask.folder ? `New folder in ${ask.directory || "the worktree"}` : `New file in ${ask.directory || "the worktree"}`}
          initial=""
          action="Create"
          onDone={(n) => void finish(n)}
        />
      )}
      {ask?.kind === "rename" && ask.worktree === worktree && <NameDialog title={`Rename ${ask.path}`} initial={ask.path.slice(ask.path.lastIndexOf("/") + 1)} action="Rename" onDone={(n) => void finish(n)} />}
      {ask?.kind === "delete" && ask.worktree === worktree && (
        <Dialog title="Delete the file?" onClose={() => setAsk(null)}>
          <p>{ask.path} is deleted from the disk.</p>
          <div className="dialog-buttons">
            <Button onClick={() => setAsk(null)}>Cancel</Button>
            <Button variant="danger" onClick={() => void remove(ask.worktree, ask.path)}>Delete</Button>
          </div>
        </Dialog>
      )}
    </aside>
  );
}
