// The sidebar tree derived from the folder and project lists, and the
// selection rules that keep a sensible worktree selected.
import type { Folder, Repo, WorktreeInfo } from "../ipc/generated";

export const NO_WORKSPACE = "";

export interface GroupNode {
  folder: Folder;
  projects: Repo[];
}

export interface Scope {
  /// Folder id of the workspace, NO_WORKSPACE for the top-level projects.
  id: string;
  name: string;
  folder: Folder | null;
  groups: GroupNode[];
  directProjects: Repo[];
  linkedRoots: Folder[];
}

export interface SidebarTree {
  scopes: Scope[];
  scopeOfProject: Map<string, string>;
}

export const isLinkedRoot = (f: Folder) => f.linkedRootId !== null && f.linkedRootId === f.id;
export const isMirrored = (f: Folder) => f.linkedRootId !== null && f.linkedRootId !== f.id;

// Made on the first comparison: the engine's first collator costs tens of
// milliseconds, which a page start with nothing to sort need not pay.
let collator: Intl.Collator | undefined;
const byName = (a: Folder, b: Folder) =>
  (collator ??= new Intl.Collator(undefined, { sensitivity: "base", numeric: true })).compare(a.name, b.name);

/// Default name of a folder made from a directory: its last path component.
export function lastComponent(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  return parts[parts.length - 1] ?? "";
}

export function buildTree(folders: Folder[], repos: Repo[]): SidebarTree {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const listedParent = (f: Folder) => (f.parentId !== null && byId.has(f.parentId) ? f.parentId : null);
  const children = new Map<string, Folder[]>();
  for (const f of folders) {
    const p = listedParent(f);
    if (p !== null) children.set(p, [...(children.get(p) ?? []), f]);
  }
  // Folders not reachable from a real top-level folder (cycles) become top-level.
  const reachable = new Set<string>();
  const visit = (f: Folder) => {
    if (reachable.has(f.id)) return;
    reachable.add(f.id);
    for (const c of children.get(f.id) ?? []) visit(c);
  };
  folders.filter((f) => listedParent(f) === null).forEach(visit);
  const parentOf = (f: Folder) => (reachable.has(f.id) ? listedParent(f) : null);
  const top = folders.filter((f) => parentOf(f) === null).sort(byName);
  const kids = (id: string) => folders.filter((f) => parentOf(f) === id && f.id !== id).sort(byName);

  const subtree = (root: Folder): Set<string> => {
    const ids = new Set<string>();
    const walk = (f: Folder) => {
      if (ids.has(f.id)) return;
      ids.add(f.id);
      kids(f.id).forEach(walk);
    };
    walk(root);
    return ids;
  };

  const scopeOfProject = new Map<string, string>();
  const scopes: Scope[] = top.map((ws) => {
    const groups = kids(ws.id).map((g) => {
      const ids = subtree(g);
      return { folder: g, projects: repos.filter((r) => r.folderId !== null && ids.has(r.folderId)) };
    });
    const directProjects = repos.filter((r) => r.folderId === ws.id);
    for (const r of [...directProjects, ...groups.flatMap((g) => g.projects)]) scopeOfProject.set(r.id, ws.id);
    const linkedRoots = [ws, ...groups.map((g) => g.folder)].filter(isLinkedRoot);
    return { id: ws.id, name: ws.name, folder: ws, groups, directProjects, linkedRoots };
  });
  const loose = repos.filter((r) => r.folderId === null || !byId.has(r.folderId));
  for (const r of loose) scopeOfProject.set(r.id, NO_WORKSPACE);
  if (loose.length > 0 || scopes.length === 0) {
    scopes.push({ id: NO_WORKSPACE, name: "No workspace", folder: null, groups: [], directProjects: loose, linkedRoots: [] });
  }
  return { scopes, scopeOfProject };
}

export function scopeProjects(scope: Scope): Repo[] {
  return [...scope.groups.flatMap((g) => g.projects), ...scope.directProjects];
}

export interface SelectionInput {
  tree: SidebarTree;
  worktrees: Record<string, WorktreeInfo[]>;
  selected: string | null;
  activeWorkspaceId: string | null;
  workspaceSelections: Record<string, string>;
  firstLoad: boolean;
  storedView: boolean;
  pickFirst: boolean;
}

export interface Selection {
  selected: string | null;
  activeWorkspaceId: string | null;
}

const scopeKey = (id: string | null) => id ?? NO_WORKSPACE;
const usable = (w: WorktreeInfo) => !w.prunable;

function scopeHolds(scope: Scope, worktrees: Record<string, WorktreeInfo[]>, path: string): boolean {
  return scopeProjects(scope).some((r) => !r.missing && (worktrees[r.id] ?? []).some((w) => usable(w) && w.path === path));
}

export function reconcileSelection(i: SelectionInput): Selection {
  const { scopes } = i.tree;
  if (scopes.length === 0) return { selected: null, activeWorkspaceId: null };
  let scope: Scope | undefined;
  if (i.selected !== null) scope = scopes.find((s) => scopeHolds(s, i.worktrees, i.selected!));
  if (!scope && i.firstLoad && i.selected === null && !i.storedView) {
    for (const s of scopes) {
      if (scopeProjects(s).some((r) => !r.missing && (i.worktrees[r.id] ?? []).some(usable))) {
        scope = s;
        break;
      }
    }
  }
  if (!scope) scope = scopes.find((s) => s.id === scopeKey(i.activeWorkspaceId)) ?? scopes[0];
  const active = scope.id === NO_WORKSPACE ? null : scope.id;
  const preferred = i.selected ?? i.workspaceSelections[scope.id] ?? null;
  if (preferred !== null && scopeHolds(scope, i.worktrees, preferred)) return { selected: preferred, activeWorkspaceId: active };
  if (!i.pickFirst) return { selected: null, activeWorkspaceId: active };
  for (const r of scopeProjects(scope)) {
    if (r.missing) continue;
    const w = (i.worktrees[r.id] ?? []).find(usable);
    if (w) return { selected: w.path, activeWorkspaceId: active };
  }
  return { selected: null, activeWorkspaceId: active };
}

/// The label of a worktree row: its branch, else the short head, else its name.
export function worktreeLabel(w: WorktreeInfo): { text: string; detached: boolean } {
  if (w.branch) return { text: w.branch, detached: false };
  return { text: w.head ? w.head.slice(0, 7) : w.name, detached: true };
}

export interface CountsSummary {
  projects?: number;
  worktrees?: number;
  running: number;
  needsYou: number;
}

export function summaryParts(c: CountsSummary): string[] {
  const parts: string[] = [];
  if (c.projects !== undefined && c.projects > 0) parts.push(c.projects === 1 ? "1 project" : `${c.projects} projects`);
  if (c.worktrees !== undefined) parts.push(c.worktrees === 1 ? "1 worktree" : `${c.worktrees} worktrees`);
  if (c.running > 0) parts.push(c.running === 1 ? "1 agent running" : `${c.running} agents running`);
  if (c.needsYou > 0) parts.push(c.needsYou === 1 ? "1 agent needs you" : `${c.needsYou} agents need you`);
  return parts;
}

export function summaryAloud(c: CountsSummary): string {
  const parts = summaryParts(c);
  return parts.length ? parts.join(", ") : "Nothing inside";
}

export function runningTerminalsAloud(n: number): string {
  return n === 0 ? "No running terminals" : n === 1 ? "1 running terminal" : `${n} running terminals`;
}

/// "{} projects in {} folders", " or more" when the scan was cut short.
export function previewText(p: { projects: number; folders: number; truncated: boolean }): string {
  if (p.projects === 0 && !p.truncated) return "No projects there yet. New ones appear on their own.";
  const projects = p.projects === 1 ? "1 project" : `${p.projects} projects`;
  const folders = p.folders === 1 ? "1 folder" : `${p.folders} folders`;
  return `${projects} in ${folders}${p.truncated ? " or more" : ""}`;
}

/// Search and filter over one scope. Answers the kept groups and projects,
/// each project with the worktrees to show.
export interface FilteredScope {
  groups: { folder: Folder; projects: { repo: Repo; worktrees: WorktreeInfo[] }[] }[];
  direct: { repo: Repo; worktrees: WorktreeInfo[] }[];
}

export function filterScope(
  scope: Scope,
  worktrees: Record<string, WorktreeInfo[]>,
  query: string,
  activeOnly: boolean,
  runningIn: (path: string) => number,
): FilteredScope {
  const q = query.trim().toLowerCase();
  const hasRunning = (r: Repo) => (worktrees[r.id] ?? []).some((w) => runningIn(w.path) > 0);
  const project = (r: Repo, groupMatched: boolean) => {
    const all = worktrees[r.id] ?? [];
    if (activeOnly && !hasRunning(r)) return null;
    if (!q || groupMatched || r.name.toLowerCase().includes(q)) return { repo: r, worktrees: all };
    const kept = all.filter((w) => worktreeLabel(w).text.toLowerCase().includes(q));
    return kept.length ? { repo: r, worktrees: kept } : null;
  };
  const keep = <T,>(xs: (T | null)[]) => xs.filter((x): x is T => x !== null);
  const groups = keep(
    scope.groups.map((g) => {
      const matched = q !== "" && g.folder.name.toLowerCase().includes(q);
      const projects = keep(g.projects.map((r) => project(r, matched)));
      if (projects.length === 0 && (q !== "" || activeOnly)) return null;
      return { folder: g.folder, projects };
    }),
  );
  return { groups, direct: keep(scope.directProjects.map((r) => project(r, false))) };
}
