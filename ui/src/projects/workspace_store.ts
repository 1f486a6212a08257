// The workspace store of the Projects panel: projects, folders, worktrees,
// the selected worktree and the active workspace.
import { commands, type Folder, type Repo, type WorktreeInfo } from "../ipc/generated";
import { errorText, unwrapped, type Unwrapped } from "../ipc/ipc-result";
import { createStore, safeStorage } from "../lib/store";
import { buildTree, isMirrored, NO_WORKSPACE, reconcileSelection, scopeProjects, type SidebarTree } from "./tree";

export const SELECTED_KEY = "tarn-ide.selectedWorktree";
export const VIEW_KEY = "tarn-ide.workspaceView";

export interface PendingWorktree {
  key: number;
  repoId: string;
  name: string;
}

export interface WorkspaceState {
  loaded: boolean;
  repos: Repo[];
  folders: Folder[];
  worktrees: Record<string, WorktreeInfo[]>;
  collapsedRepoIds: Record<string, boolean>;
  selectedWorktreePath: string | null;
  activeWorkspaceId: string | null;
  workspaceSelections: Record<string, string>;
  pending: PendingWorktree[];
}

const API_COMMANDS = [
  "listRepos", "listFolders", "listWorktrees", "addRepo", "createProject", "removeRepo", "moveRepo",
  "createFolder", "renameFolder", "moveFolder", "deleteFolder", "setFolderCollapsed", "unlinkFolder",
  "rescanLinkedFolder", "createWorktree", "closeTerminal",
] as const;
type Api = { [K in (typeof API_COMMANDS)[number]]: Unwrapped<(typeof commands)[K]> };
const realCommands: Api = unwrapped(commands, API_COMMANDS);

export function readStoredView(): { id: string | null; paths: Record<string, string> } | null {
  const raw = safeStorage.get(VIEW_KEY);
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw) as unknown;
    if (!v || typeof v !== "object" || Array.isArray(v)) return null;
    const { id, paths } = v as { id?: unknown; paths?: unknown };
    if (!(id === null || typeof id === "string")) return null;
    if (!paths || typeof paths !== "object" || Array.isArray(paths)) return null;
    const kept: Record<string, string> = {};
    for (const [k, p] of Object.entries(paths as Record<string, unknown>)) if (typeof p === "string") kept[k] = p;
    return { id, paths: kept };
  } catch {
    return null;
  }
}

/// Runs `fn` over `items` with at most `limit` calls in flight, in order of start.
export async function mapLimited<T>(items: T[], limit: number, fn: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) await fn(items[next++]);
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
}

export function createWorkspaceStore(api: Api = realCommands, terminalsIn: (paths: string[]) => string[] = () => []) {
  const stored = readStoredView();
  const store = createStore<WorkspaceState>({
    loaded: false,
    repos: [],
    folders: [],
    worktrees: {},
    collapsedRepoIds: {},
    selectedWorktreePath: safeStorage.get(SELECTED_KEY),
    activeWorkspaceId: stored?.id ?? null,
    workspaceSelections: stored?.paths ?? {},
    pending: [],
  });
  const storedView = stored !== null;
  // Open or closed state of mirrored folders lives only in this window.
  const mirroredCollapsed = new Map<string, boolean>();
  let treeCache: { folders: Folder[]; repos: Repo[]; tree: SidebarTree } | null = null;
  let pendingKey = 1;

  function tree(): SidebarTree {
    const { folders, repos } = store.get();
    if (!treeCache || treeCache.folders !== folders || treeCache.repos !== repos) {
      treeCache = { folders, repos, tree: buildTree(folders, repos) };
    }
    return treeCache.tree;
  }

  function persist() {
    const s = store.get();
    if (s.selectedWorktreePath === null) safeStorage.remove(SELECTED_KEY);
    else safeStorage.set(SELECTED_KEY, s.selectedWorktreePath);
    safeStorage.set(VIEW_KEY, JSON.stringify({ id: s.activeWorkspaceId, paths: s.workspaceSelections }));
  }

  function reconcile(pickFirst: boolean, firstLoad = false) {
    const s = store.get();
    const next = reconcileSelection({
      tree: tree(),
      worktrees: s.worktrees,
      selected: s.selectedWorktreePath,
      activeWorkspaceId: s.activeWorkspaceId,
      workspaceSelections: s.workspaceSelections,
      firstLoad,
      storedView,
      pickFirst,
    });
    const key = next.activeWorkspaceId ?? NO_WORKSPACE;
    store.set({
      ...s,
      selectedWorktreePath: next.selected,
      activeWorkspaceId: next.activeWorkspaceId,
      workspaceSelections: next.selected ? { ...s.workspaceSelections, [key]: next.selected } : s.workspaceSelections,
    });
    persist();
  }

  // A structure read that began before the page added a project itself would
  // drop that project when it lands: such a read is made again, and only the
  // newest read is applied. An older read ends when the newest has landed, so
  // whoever awaits it (the first load) goes on with the structure in place.
  let latestRead = 0;
  let localChanges = 0;
  let newestRead: Promise<void> = Promise.resolve();

  function refreshStructure(): Promise<void> {
    const read = readStructure();
    newestRead = read;
    return read;
  }

  async function readStructure(): Promise<void> {
    let repos: Repo[];
    let listed: Folder[];
    for (;;) {
      const read = ++latestRead;
      const changesBefore = localChanges;
      [repos, listed] = await Promise.all([api.listRepos(), api.listFolders()]);
      if (read !== latestRead) return newestRead;
      if (localChanges === changesBefore) break;
    }
    const s = store.get();
    const ids = new Set(repos.map((r) => r.id));
    const worktrees: Record<string, WorktreeInfo[]> = {};
    for (const [id, list] of Object.entries(s.worktrees)) if (ids.has(id)) worktrees[id] = list;
    const folders = listed.map((f) => (isMirrored(f) && mirroredCollapsed.has(f.id) ? { ...f, collapsed: mirroredCollapsed.get(f.id)! } : f));
    const selectedDropped =
      s.selectedWorktreePath !== null &&
      Object.entries(s.worktrees).some(([id, l]) => !ids.has(id) && l.some((w) => w.path === s.selectedWorktreePath));
    store.set({ ...s, repos, folders, worktrees });
    if (selectedDropped || s.loaded) reconcile(true);
  }

  function insideCollapsedFolder(r: Repo): boolean {
    const byId = new Map(store.get().folders.map((f) => [f.id, f]));
    let id = r.folderId;
    const seen = new Set<string>();
    while (id !== null && byId.has(id) && !seen.has(id)) {
      seen.add(id);
      const f = byId.get(id)!;
      if (f.collapsed) return true;
      id = f.parentId;
    }
    return false;
  }

  async function refreshAllWorktrees(firstLoad: boolean, only?: (r: Repo) => boolean): Promise<void> {
    const repos = store.get().repos.filter((r) => !only || only(r));
    const ordered = [...repos.filter((r) => !insideCollapsedFolder(r)), ...repos.filter(insideCollapsedFolder)];
    let batch: Record<string, WorktreeInfo[]> = {};
    let count = 0;
    const flush = () => {
      const got = batch;
      batch = {};
      const listed = new Set(store.get().repos.map((r) => r.id));
      const kept = Object.fromEntries(Object.entries(got).filter(([id]) => listed.has(id)));
      store.set((s) => ({ ...s, worktrees: { ...s.worktrees, ...kept } }));
    };
    await mapLimited(ordered, 6, async (r) => {
      let list: WorktreeInfo[];
      try {
        list = await api.listWorktrees(r.id);
      } catch {
        return; // the list stays as it was
      }
      batch[r.id] = list; // after the await: flush() swaps the batch object
      if (++count % 8 === 0) flush();
    });
    flush();
    reconcile(firstLoad, firstLoad);
  }

  async function refreshWorktrees(repoId: string): Promise<void> {
    let list: WorktreeInfo[];
    try {
      list = await api.listWorktrees(repoId);
    } catch {
      return;
    }
    if (!store.get().repos.some((r) => r.id === repoId)) return;
    store.set((s) => ({ ...s, worktrees: { ...s.worktrees, [repoId]: list } }));
  }

  /// The first read: the structure, then every worktree list. `structureRead`
  /// is called once the structure is in, before the lists are asked for.
  async function load(structureRead?: () => void): Promise<void> {
    await refreshStructure();
    structureRead?.();
    await refreshAllWorktrees(true);
    store.set((s) => ({ ...s, loaded: true }));
  }

  /// Re-reads the structure and every worktree list (window focus).
  async function refresh(): Promise<void> {
    await refreshStructure();
    await refreshAllWorktrees(false);
  }

  function selectWorktree(path: string | null): void {
    const s = store.get();
    if (path === null) {
      store.set({ ...s, selectedWorktreePath: null });
      persist();
      return;
    }
    const t = tree();
    const scope = t.scopes.find((sc) => scopeProjects(sc).some((r) => (s.worktrees[r.id] ?? []).some((w) => w.path === path)));
    const active = scope ? (scope.id === NO_WORKSPACE ? null : scope.id) : s.activeWorkspaceId;
    store.set({
      ...s,
      selectedWorktreePath: path,
      activeWorkspaceId: active,
      workspaceSelections: { ...s.workspaceSelections, [active ?? NO_WORKSPACE]: path },
    });
    persist();
  }

  function switchWorkspace(id: string | null): void {
    const s = store.get();
    const key = id ?? NO_WORKSPACE;
    if (!tree().scopes.some((sc) => sc.id === key) || key === (s.activeWorkspaceId ?? NO_WORKSPACE)) return;
    store.set({ ...s, activeWorkspaceId: id, selectedWorktreePath: null });
    const remembered = s.workspaceSelections[key];
    store.set((st) => ({ ...st, selectedWorktreePath: remembered ?? null }));
    reconcile(true);
  }

  async function showProject(repo: Repo): Promise<void> {
    localChanges++;
    store.set((s) => ({
      ...s,
      repos: s.repos.some((r) => r.id === repo.id) ? s.repos : [...s.repos, repo],
      collapsedRepoIds: { ...s.collapsedRepoIds, [repo.id]: false },
    }));
    await refreshWorktrees(repo.id);
    const first = store.get().worktrees[repo.id]?.[0];
    if (!first) return;
    selectWorktree(first.path);
    const s = store.get();
    const scope = tree().scopes.find((sc) => sc.id === (s.activeWorkspaceId ?? NO_WORKSPACE));
    const group = scope?.groups.find((g) => g.projects.some((r) => r.id === repo.id));
    if (group?.folder.collapsed) await setFolderOpen(group.folder, true).catch(() => undefined);
  }

  const destination = (d: string | null | undefined) => (d === undefined ? store.get().activeWorkspaceId : d);

  async function addProject(path: string, dest?: string | null): Promise<Repo> {
    const repo = await api.addRepo(path, destination(dest));
    await showProject(repo);
    return repo;
  }

  async function createProject(location: string, name: string, dest?: string | null): Promise<Repo> {
    const repo = await api.createProject(location, name, destination(dest));
    await showProject(repo);
    return repo;
  }

  async function removeProject(repoId: string): Promise<void> {
    const paths = (store.get().worktrees[repoId] ?? []).map((w) => w.path);
    await api.removeRepo(repoId);
    store.set((s) => {
      const worktrees = { ...s.worktrees };
      delete worktrees[repoId];
      return { ...s, repos: s.repos.filter((r) => r.id !== repoId), worktrees };
    });
    reconcile(true);
    onProjectRemoved?.(repoId);
    await Promise.all(terminalsIn(paths).map((id) => api.closeTerminal(id).catch(() => undefined)));
  }

  let onProjectRemoved: ((id: string) => void) | undefined;

  async function createFolder(name: string, parentId: string | null, directory: string | null): Promise<Folder> {
    const folder = await api.createFolder(name, parentId, directory);
    await refreshStructure();
    if (directory) {
      const have = store.get().worktrees;
      await refreshAllWorktrees(false, (r) => !(r.id in have));
    }
    if (parentId === null) switchWorkspace(folder.id);
    else reconcile(true);
    return folder;
  }

  async function setFolderOpen(folder: Folder, open: boolean): Promise<void> {
    const collapsed = !open;
    store.set((s) => ({ ...s, folders: s.folders.map((f) => (f.id === folder.id ? { ...f, collapsed } : f)) }));
    if (isMirrored(folder)) {
      mirroredCollapsed.set(folder.id, collapsed);
      return;
    }
    try {
      await api.setFolderCollapsed(folder.id, collapsed);
    } catch (e) {
      await refreshStructure().catch(() => undefined);
      throw e;
    }
  }

  async function thenRefresh<T>(p: Promise<T>): Promise<T> {
    const v = await p;
    await refreshStructure();
    return v;
  }

  async function rescan(folderId: string): Promise<boolean> {
    const changed = await api.rescanLinkedFolder(folderId);
    await refreshStructure();
    const have = store.get().worktrees;
    await refreshAllWorktrees(false, (r) => !(r.id in have));
    reconcile(true);
    return changed;
  }

  /// Creates a worktree with a pending row under the project; selects it on success.
  async function createWorktree(repoId: string, name: string, baseRef: string | null): Promise<WorktreeInfo> {
    const key = pendingKey++;
    store.set((s) => ({ ...s, pending: [...s.pending, { key, repoId, name: name.trim() }] }));
    try {
      const info = await api.createWorktree(repoId, name, baseRef);
      await refreshWorktrees(repoId);
      if (!repoId.startsWith("tarn-ssh-project:")) selectWorktree(info.path);
      return info;
    } finally {
      store.set((s) => ({ ...s, pending: s.pending.filter((p) => p.key !== key) }));
    }
  }

  function setRepoCollapsed(repoId: string, collapsed: boolean) {
    store.set((s) => ({ ...s, collapsedRepoIds: { ...s.collapsedRepoIds, [repoId]: collapsed } }));
  }

  return {
    store,
    tree,
    load,
    refresh,
    refreshStructure,
    refreshAllWorktrees,
    refreshWorktrees,
    selectWorktree,
    switchWorkspace,
    addProject,
    createProject,
    removeProject,
    createFolder,
    setFolderOpen,
    renameFolder: (id: string, name: string) => thenRefresh(api.renameFolder(id, name)),
    moveFolder: (id: string, parentId: string | null) => thenRefresh(api.moveFolder(id, parentId)),
    deleteFolder: (id: string) => thenRefresh(api.deleteFolder(id)),
    unlinkFolder: (id: string) => thenRefresh(api.unlinkFolder(id)),
    moveProject: (id: string, folderId: string | null) => thenRefresh(api.moveRepo(id, folderId)),
    rescan,
    createWorktree,
    setRepoCollapsed,
    onRemoved(fn: (id: string) => void) {
      onProjectRemoved = fn;
    },
  };
}

export type WorkspaceStore = ReturnType<typeof createWorkspaceStore>;
export { errorText };
