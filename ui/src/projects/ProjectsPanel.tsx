import { useEffect, useRef, useState } from "react";
import {
  FolderInput, FolderPlus, Folders, GitBranchPlus, Image, ListX, Pencil, Plus, RefreshCw, Settings2, Trash2, Unlink,
} from "lucide-react";
import { AgentBadge } from "../agents/AgentBadge";
import { agentCounts, worktreeBadge } from "../agents/agent_status";
import { errorText } from "../ipc/ipc-result";
import type { Folder, Repo, WorktreeInfo } from "../ipc/generated";
import { useStore } from "../lib/store";
import { Menu, type MenuItem } from "../components/Menu";
import { withShortcut } from "../main_window/frame";
import { runningIn, terminalStore } from "../main_window/terminals";
import { sessionStore } from "../terminal/sessions";
import { toastError, toastInfo } from "../toasts/toasts";
import { panelDialog, workspace } from "./instance";
import { filterScope, isLinkedRoot, isMirrored, NO_WORKSPACE, runningTerminalsAloud, summaryAloud, summaryParts, worktreeLabel, type Scope } from "./tree";
import { ProjectIcon } from "./icons";
import { RemoteTasks } from "../remote/RemoteTasks";
import { Button } from "../components/Button";
import { TextField } from "../components/fields";
import { EmptyState } from "../components/EmptyState";

// Per workspace, for as long as the window lives: the panel unmounts whenever
// it is hidden, and the drawer closes after every choice.
const listScrolls = new Map<string, number>();

async function rescan(folder: Folder) {
  try {
    const changed = await workspace.rescan(folder.id);
    toastInfo(changed ? "Found changes on disk" : "Folder is up to date");
  } catch (e) {
    toastError("Could not read the linked folders", errorText(e));
  }
}

function WorktreeRow({ repo, w, onChosen }: { repo: Repo; w: WorktreeInfo; onChosen?: () => void }) {
  const s = useStore(workspace.store);
  const sessions = useStore(terminalStore);
  const agents = useStore(sessionStore);
  const label = worktreeLabel(w);
  const n = runningIn(sessions, w.path);
  const selected = s.selectedWorktreePath === w.path;
  const items: MenuItem[] = w.isMain ? [] : [{ label: "Remove worktree…", icon: Trash2, onSelect: () => panelDialog.set({ kind: "removeWorktree", repo, worktree: w }) }];
  const hasMenu = items.length > 0 && !(w.isMain && !w.destination);
  return (
    <li
      className={`worktree-row${selected ? " selected" : ""}`}
      aria-current={selected ? "true" : undefined}
      onContextMenu={(e) => {
        if (!hasMenu) return;
        e.preventDefault();
        panelDialog.set({ kind: "removeWorktree", repo, worktree: w });
      }}
    >
      <Button
        className="worktree-select"
        onClick={() => {
          workspace.selectWorktree(w.path);
          onChosen?.();
        }}
      >
        <span className={`dot${n > 0 ? " on" : ""}`} aria-label={runningTerminalsAloud(n)} role="img" />
        {label.detached ? <em>{label.text}</em> : <span>{label.text}</span>}
        {w.destination && <span className="mark">{`SSH · ${w.destination.label}`}</span>}
        {w.isMain && <span className="mark">primary</span>}
        {w.prunable && <span className="mark warn">Folder is missing</span>}
        {w.locked && <span className="mark">Locked</span>}
        <AgentBadge status={worktreeBadge(agents, w.path)} />
      </Button>
      {hasMenu && <Menu label={`Actions for ${label.text}`} items={items} />}
    </li>
  );
}

function ProjectRow({ repo, worktrees, searching, onChosen }: { repo: Repo; worktrees: WorktreeInfo[]; searching: boolean; onChosen?: () => void }) {
  const s = useStore(workspace.store);
  const collapsed = !searching && !!s.collapsedRepoIds[repo.id];
  const pending = s.pending.filter((p) => p.repoId === repo.id);
  const all = s.worktrees[repo.id] ?? [];
  const agents = agentCounts(useStore(sessionStore), all.map((w) => w.path));
  return (
    <li className="project-row">
      <div className="row-head">
        <Button
          className="row-toggle"
          disabled={searching}
          aria-expanded={!collapsed}
          title={repo.missing ? `${repo.name} was not found on disk` : repo.path}
          onClick={() => workspace.setRepoCollapsed(repo.id, !collapsed)}
        >
          <ProjectIcon repo={repo} />
          <span className="row-name">{repo.name}</span>
          {repo.missing && <span className="mark warn">Not found</span>}
          {collapsed && <span className="summary">{summaryParts({ worktrees: all.length, ...agents }).join(" · ")}</span>}
        </Button>
        <Button
          className="icon-button"
          title={withShortcut("New worktree", "newWorktree")}
          aria-label="New worktree"
          onClick={() => panelDialog.set({ kind: "newWorktree", draft: { repoId: repo.id, name: "", baseRef: null } })}
        >
          <GitBranchPlus className="icon" />
        </Button>
        <Menu
          label={`Actions for ${repo.name}`}
          items={[
            { label: "Change icon…", icon: Image, onSelect: () => panelDialog.set({ kind: "icon", repo }) },
            { label: "Move project…", icon: FolderInput, onSelect: () => panelDialog.set({ kind: "move", target: { repo } }) },
            { label: "Refresh worktrees", icon: RefreshCw, onSelect: () => void workspace.refreshWorktrees(repo.id) },
            { label: "Remove from list", icon: ListX, onSelect: () => panelDialog.set({ kind: "removeProject", repo }) },
          ]}
        />
      </div>
      {!collapsed && (
        <ul className="worktree-list">
          {worktrees.map((w) => (
            <WorktreeRow key={w.path} repo={repo} w={w} onChosen={onChosen} />
          ))}
          {pending.map((p) => (
            <li key={p.key} className="worktree-row pending" role="status">{`Creating ${p.name}…`}</li>
          ))}
        </ul>
      )}
    </li>
  );
}

function GroupRow(props: { folder: Folder; projects: { repo: Repo; worktrees: WorktreeInfo[] }[]; searching: boolean; onChosen?: () => void }) {
  const { folder, searching } = props;
  const { worktrees } = useStore(workspace.store);
  const agents = agentCounts(useStore(sessionStore), props.projects.flatMap((p) => (worktrees[p.repo.id] ?? []).map((w) => w.path)));
  const open = searching || !folder.collapsed;
  const linked = isLinkedRoot(folder);
  const title = folder.missing ? `${folder.name} was not found on disk` : linked && folder.sourcePath ? `Linked to ${folder.sourcePath}` : undefined;
  const items: MenuItem[] = [
    { label: "Add project to group…", icon: FolderPlus, onSelect: () => panelDialog.set({ kind: "addProject", destination: folder.id }) },
    { label: "Rename…", icon: Pencil, onSelect: () => panelDialog.set({ kind: "folder", mode: "rename", folder, parentId: folder.parentId }) },
    { label: "Move group…", icon: FolderInput, onSelect: () => panelDialog.set({ kind: "move", target: { folder } }) },
    ...(linked
      ? [
          { label: "Rescan folder", icon: RefreshCw, onSelect: () => void rescan(folder) },
          { label: "Unlink from disk…", icon: Unlink, onSelect: () => panelDialog.set({ kind: "unlink", folder }) },
        ]
      : []),
    { label: "Delete group…", icon: Trash2, onSelect: () => panelDialog.set({ kind: "deleteFolder", folder }) },
  ];
  return (
    <li className="group-row">
      <div className="row-head">
        <Button
          className="row-toggle"
          disabled={searching}
          aria-expanded={open}
          aria-label={open ? `Collapse ${folder.name}` : `Expand ${folder.name}`}
          title={title}
          onClick={() => workspace.setFolderOpen(folder, !open).catch((e) => toastError("Could not save the folder", errorText(e)))}
        >
          <span className="group-name">{folder.name.toUpperCase()}</span>
          {linked && <span className="mark" aria-hidden="true">⛓</span>}
          {folder.missing && <span className="mark warn">Not found</span>}
          {!open && <span className="summary">{summaryParts({ projects: props.projects.length, ...agents }).join(" · ")}</span>}
        </Button>
        {!isMirrored(folder) && <Menu label={`Actions for group ${folder.name}`} items={items} />}
      </div>
      {open &&
        (props.projects.length === 0 ? (
          <p className="hint">Empty group</p>
        ) : (
          <ul className="project-list">
            {props.projects.map((p) => (
              <ProjectRow key={p.repo.id} repo={p.repo} worktrees={p.worktrees} searching={searching} onChosen={props.onChosen} />
            ))}
          </ul>
        ))}
    </li>
  );
}

export function ProjectsPanel({ onChosen }: { onChosen?: () => void }) {
  const s = useStore(workspace.store);
  const sessions = useStore(terminalStore);
  const agents = useStore(sessionStore);
  const tree = workspace.tree();
  const scopePaths = (sc: Scope) =>
    [...sc.groups.flatMap((g) => g.projects), ...sc.directProjects].flatMap((r) => (s.worktrees[r.id] ?? []).map((w) => w.path));
  const needsYouIn = (sc: Scope) => agentCounts(agents, scopePaths(sc)).needsYou > 0;
  const activeKey = s.activeWorkspaceId ?? NO_WORKSPACE;
  const scope = tree.scopes.find((sc) => sc.id === activeKey) ?? tree.scopes[0];
  const [query, setQuery] = useState("");
  const [activeOnly, setActiveOnly] = useState(false);
  const scrollRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    setQuery("");
    setActiveOnly(false);
    if (scrollRef.current) scrollRef.current.scrollTop = listScrolls.get(activeKey) ?? 0;
  }, [activeKey]);

  const empty = !scope || (scope.groups.length === 0 && scope.directProjects.length === 0);
  const filtered = scope ? filterScope(scope, s.worktrees, query, activeOnly, (p) => runningIn(sessions, p)) : { groups: [], direct: [] };
  const searching = query.trim() !== "";
  const nothingLeft = !empty && filtered.groups.length === 0 && filtered.direct.length === 0;
  const activeFolder = scope?.folder ?? null;
  const elsewhere = tree.scopes.some((sc) => sc.id !== activeKey && needsYouIn(sc));

  const addItems: MenuItem[] = [
    { label: "Add project", icon: FolderPlus, onSelect: () => panelDialog.set({ kind: "addProject", destination: s.activeWorkspaceId }) },
    ...(activeFolder ? [{ label: "New group…", icon: Folders, onSelect: () => panelDialog.set({ kind: "folder", mode: "newGroup", parentId: activeFolder.id }) }] : []),
  ];

  const switcherItems: MenuItem[] = [
    ...tree.scopes.map((sc) => ({
      label: needsYouIn(sc) ? `${sc.name} •` : sc.name,
      title: needsYouIn(sc) ? "An agent needs your attention" : undefined,
      checked: sc.id === activeKey,
      onSelect: () => workspace.switchWorkspace(sc.id === NO_WORKSPACE ? null : sc.id),
    })),
    { label: "New workspace…", icon: Plus, onSelect: () => panelDialog.set({ kind: "folder", mode: "newWorkspace", parentId: null }) },
    ...(activeFolder
      ? [
          {
            label: "Manage current workspace",
            icon: Settings2,
            submenu: [
              { label: "Rename workspace…", icon: Pencil, onSelect: () => panelDialog.set({ kind: "folder", mode: "rename", folder: activeFolder, parentId: null }) },
              ...scope!.linkedRoots.map((root) => ({
                label: root.name,
                title: root.sourcePath ?? undefined,
                submenu: [
                  { label: "Rescan folder", icon: RefreshCw, onSelect: () => void rescan(root) },
                  { label: "Unlink from disk…", icon: Unlink, onSelect: () => panelDialog.set({ kind: "unlink", folder: root }) },
                ],
              })),
              { label: "Delete workspace…", icon: Trash2, onSelect: () => panelDialog.set({ kind: "deleteFolder", folder: activeFolder }) },
            ],
          },
        ]
      : []),
  ];

  return (
    <section className="projects-panel" aria-label="Projects">
      {/* Keyed: unkeyed, the switcher that replaces the title takes over the
          add button's element, and a click aimed at that button opens it. */}
      <header className="panel-header">
        {!s.loaded ? (
          <h2 key="title">Projects</h2>
        ) : (
          <Menu
            key="switcher"
            label="Workspace"
            title={scope ? undefined : "No workspace: the projects that belong to no workspace. Choose New workspace… here to group projects."}
            className="switcher"
            buttonText={
              <>
                {scope?.name ?? "No workspace"}
                {elsewhere && (
                  <span className="attention-mark" role="img" aria-label="An agent needs your attention in another workspace" title="An agent needs your attention in another workspace">
                    •
                  </span>
                )}
              </>
            }
            items={switcherItems}
          />
        )}
        <Menu key="add" label="Add to workspace" icon={Plus} items={addItems} />
      </header>
      {!empty && (
        <div className="panel-search">
          <TextField
            type="search"
            label="Search projects and branches"
            hideLabel
            aria-label="Search projects and branches"
            placeholder="Search"
            value={query}
            onChange={(e) => setQuery(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape" && query) {
                e.stopPropagation();
                setQuery("");
              }
            }}
          />
          <div role="radiogroup" aria-label="Which projects" className="segmented">
            <Button role="radio" aria-checked={!activeOnly} onClick={() => setActiveOnly(false)}>All</Button>
            <Button role="radio" aria-checked={activeOnly} onClick={() => setActiveOnly(true)}>Active</Button>
          </div>
        </div>
      )}
      <div className="panel-scroll" ref={scrollRef} onScroll={(e) => listScrolls.set(activeKey, e.currentTarget.scrollTop)}>
        {empty ? (
          <EmptyState className="empty" text="No projects yet" action={
            <Button variant="primary" icon={Plus} onClick={() => panelDialog.set({ kind: "addProject", destination: s.activeWorkspaceId })}>Add project</Button>
          } />
        ) : nothingLeft ? (
          <EmptyState className="empty" text={searching ? "No project or branch matches." : "No project has a running terminal."} />
        ) : (
          <ul className="tree" aria-label={summaryAloud({ projects: scope ? scope.directProjects.length : 0, ...(scope ? agentCounts(agents, scopePaths(scope)) : { running: 0, needsYou: 0 }) })}>
            {filtered.groups.map((g) => (
              <GroupRow key={g.folder.id} folder={g.folder} projects={g.projects} searching={searching} onChosen={onChosen} />
            ))}
            {filtered.groups.length > 0 && filtered.direct.length > 0 && <li className="heading">Ungrouped</li>}
            {filtered.direct.map((p) => (
              <ProjectRow key={p.repo.id} repo={p.repo} worktrees={p.worktrees} searching={searching} onChosen={onChosen} />
            ))}
          </ul>
        )}
        <RemoteTasks />
      </div>
    </section>
  );
}
