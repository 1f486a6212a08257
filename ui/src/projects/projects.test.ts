import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Folder, Repo, WorktreeInfo } from "../ipc/generated";
import { buildTree, filterScope, lastComponent, previewText, reconcileSelection, summaryAloud, worktreeLabel, type SelectionInput } from "./tree";
import { createWorkspaceStore, readStoredView, VIEW_KEY } from "./workspace_store";

const folder = (id: string, name: string, parentId: string | null = null, extra: Partial<Folder> = {}): Folder => ({
  id, name, parentId, collapsed: false, sourcePath: null, linkedRootId: null, missing: false, ...extra,
});
const repo = (id: string, folderId: string | null = null, extra: Partial<Repo> = {}): Repo => ({
  id, name: id, path: `/code/${id}`, folderId, linkedRootId: null, missing: false, ...extra,
});
const wt = (path: string, extra: Partial<WorktreeInfo> = {}): WorktreeInfo => ({
  path, name: path.split("/").pop()!, branch: "main", head: "0123456789abcdef", baseRef: null, isMain: false, locked: false, prunable: false, ...extra,
});

describe("linked folder preview text", () => {
  it.each([
    [{ projects: 3, folders: 2, truncated: false }, "3 projects in 2 folders"],
    [{ projects: 1, folders: 1, truncated: false }, "1 project in 1 folder"],
    [{ projects: 2000, folders: 40, truncated: true }, "2000 projects in 40 folders or more"],
    [{ projects: 0, folders: 0, truncated: true }, "0 projects in 0 folders or more"],
    [{ projects: 0, folders: 0, truncated: false }, "No projects there yet. New ones appear on their own."],
  ])("%o reads %j", (p, text) => {
    expect(previewText(p)).toBe(text);
  });
});

describe("sidebar tree", () => {
  it("with no folders lists only No workspace", () => {
    const t = buildTree([], [repo("a"), repo("b")]);
    expect(t.scopes.map((s) => s.name)).toEqual(["No workspace"]);
    expect(t.scopes[0].directProjects.map((r) => r.id)).toEqual(["a", "b"]);
  });

  it("sorts folders by name ignoring case and comparing numbers, and hides an empty No workspace", () => {
    const t = buildTree([folder("1", "work10"), folder("2", "Work9"), folder("3", "alpha")], [repo("a", "1")]);
    expect(t.scopes.map((s) => s.name)).toEqual(["alpha", "Work9", "work10"]);
  });

  it("flattens deeper folders into their first-level group and records linked roots", () => {
    const folders = [
      folder("ws", "Linked", null, { linkedRootId: "ws", sourcePath: "/src" }),
      folder("g", "a", "ws", { linkedRootId: "ws" }),
      folder("deep", "b", "g", { linkedRootId: "ws" }),
    ];
    const t = buildTree(folders, [repo("r1", "g"), repo("r2", "deep"), repo("r3", "ws")]);
    const ws = t.scopes[0];
    expect(ws.groups.map((g) => [g.folder.id, g.projects.map((r) => r.id)])).toEqual([["g", ["r1", "r2"]]]);
    expect(ws.directProjects.map((r) => r.id)).toEqual(["r3"]);
    expect(ws.linkedRoots.map((f) => f.id)).toEqual(["ws"]);
    expect(t.scopeOfProject.get("r2")).toBe("ws");
  });

  it("treats folders in a cycle, and projects in unlisted folders, as top-level", () => {
    const t = buildTree([folder("x", "X", "y"), folder("y", "Y", "x")], [repo("lost", "gone")]);
    expect(t.scopes.map((s) => s.id)).toEqual(["x", "y", ""]);
    expect(t.scopes[2].directProjects.map((r) => r.id)).toEqual(["lost"]);
  });

  it("gives the last path component as a folder's default name", () => {
    expect(lastComponent("/home/ana/code/")).toBe("code");
    expect(lastComponent("C:\\src\\repos")).toBe("repos");
  });
});

describe("selection reconcile", () => {
  const tree = buildTree([folder("w", "Work")], [repo("a", "w"), repo("b")]);
  const worktrees = { a: [wt("/a"), wt("/a2")], b: [wt("/b", { prunable: true }), wt("/b2")] };
  const input = (over: Partial<SelectionInput>): SelectionInput => ({
    tree, worktrees, selected: null, activeWorkspaceId: null, workspaceSelections: {}, firstLoad: false, storedView: false, pickFirst: true, ...over,
  });

  it("keeps a selected worktree and moves to its workspace", () => {
    expect(reconcileSelection(input({ selected: "/a2", activeWorkspaceId: null }))).toEqual({ selected: "/a2", activeWorkspaceId: "w" });
  });

  it("on the first load takes the workspace of the first usable project", () => {
    expect(reconcileSelection(input({ firstLoad: true, activeWorkspaceId: null }))).toEqual({ selected: "/a", activeWorkspaceId: "w" });
  });

  it("skips prunable worktrees and uses the path remembered for the scope", () => {
    expect(reconcileSelection(input({ activeWorkspaceId: null }))).toEqual({ selected: "/b2", activeWorkspaceId: null });
    expect(reconcileSelection(input({ activeWorkspaceId: "w", workspaceSelections: { w: "/a2" } }))).toEqual({ selected: "/a2", activeWorkspaceId: "w" });
  });

  it("picks nothing when asked not to pick a first worktree", () => {
    expect(reconcileSelection(input({ selected: "/gone", activeWorkspaceId: "w", pickFirst: false }))).toEqual({ selected: null, activeWorkspaceId: "w" });
  });
});

describe("rows, search and filter", () => {
  it.each([
    [{ worktrees: 1, running: 0, needsYou: 0 }, "1 worktree"],
    [{ projects: 2, running: 1, needsYou: 2 }, "2 projects, 1 agent running, 2 agents need you"],
    [{ projects: 0, running: 0, needsYou: 0 }, "Nothing inside"],
  ])("summary %o reads %j", (c, text) => {
    expect(summaryAloud(c)).toBe(text);
  });

  it("labels a detached worktree by its short head, or by its name without one", () => {
    expect(worktreeLabel(wt("/x", { branch: null }))).toEqual({ text: "0123456", detached: true });
    expect(worktreeLabel(wt("/x", { branch: null, head: null }))).toEqual({ text: "x", detached: true });
  });

  it("search keeps matching groups whole, matching projects whole, and otherwise matching worktrees only", () => {
    const tree = buildTree([folder("w", "Work"), folder("g", "Backend", "w")], [repo("api", "g"), repo("web", "w"), repo("cli", "w")]);
    const worktrees = { api: [wt("/api")], web: [wt("/web"), wt("/web-login", { branch: "feature/login" })], cli: [wt("/cli")] };
    const run = (q: string, active = false) => filterScope(tree.scopes[0], worktrees, q, active, (p) => (p === "/cli" ? 1 : 0));
    expect(run("back").groups[0].projects.map((p) => p.repo.id)).toEqual(["api"]);
    const login = run("LOGIN");
    expect(login.groups).toEqual([]);
    expect(login.direct.map((p) => [p.repo.id, p.worktrees.map((w) => w.path)])).toEqual([["web", ["/web-login"]]]);
    expect(run("", true).direct.map((p) => p.repo.id)).toEqual(["cli"]);
  });
});

function fakeApi() {
  let inFlight = 0;
  let maxInFlight = 0;
  const repos = Array.from({ length: 14 }, (_, i) => repo(`r${i}`));
  const api = {
    repos,
    folders: [] as Folder[],
    get maxInFlight() {
      return maxInFlight;
    },
    listRepos: vi.fn(async () => api.repos),
    listFolders: vi.fn(async () => api.folders),
    listWorktrees: vi.fn(async (id: string) => {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await new Promise((r) => setTimeout(r, 2));
      inFlight--;
      return [wt(`/${id}`, { isMain: true }), wt(`/${id}-two`)];
    }),
    addRepo: vi.fn(async (path: string) => repo("new", null, { path })),
    createProject: vi.fn(),
    removeRepo: vi.fn(async () => null),
    moveRepo: vi.fn(),
    createFolder: vi.fn(),
    renameFolder: vi.fn(),
    moveFolder: vi.fn(),
    deleteFolder: vi.fn(),
    setFolderCollapsed: vi.fn(async () => null),
    unlinkFolder: vi.fn(),
    rescanLinkedFolder: vi.fn(),
    createWorktree: vi.fn(async (repoId: string, name: string) => wt(`/${repoId}-${name.trim()}`)),
    closeTerminal: vi.fn(async (_id: string) => null),
  };
  return api;
}

describe("workspace store", () => {
  beforeEach(() => localStorage.clear());

  it("loads every worktree list with at most six requests at a time and selects a first worktree", async () => {
    const api = fakeApi();
    const ws = createWorkspaceStore(api as never);
    await ws.load();
    const s = ws.store.get();
    expect(api.maxInFlight).toBeLessThanOrEqual(6);
    expect(Object.keys(s.worktrees)).toHaveLength(14);
    expect(s.loaded).toBe(true);
    expect(s.selectedWorktreePath).toBe("/r0");
    expect(localStorage.getItem("tarn-ide.selectedWorktree")).toBe("/r0");
  });

  it("keeps the stored workspace and selection when a focus refresh overtakes the first read", async () => {
    localStorage.setItem("tarn-ide.selectedWorktree", "/code/b/feature");
    localStorage.setItem(VIEW_KEY, JSON.stringify({ id: "w2", paths: { w2: "/code/b/feature" } }));
    const folders = [folder("w1", "A"), folder("w2", "B")];
    const repos = [repo("a", "w1"), repo("b", "w2")];
    const lists: Record<string, WorktreeInfo[]> = { a: [wt("/code/a")], b: [wt("/code/b"), wt("/code/b/feature")] };
    const delay = (ms: number) => new Promise((r) => setTimeout(r, ms));
    let first = true;
    const api = {
      listRepos: async () => {
        const slow = !first;
        first = false;
        await delay(slow ? 60 : 20);
        return repos;
      },
      listFolders: async () => folders,
      listWorktrees: async (id: string) => lists[id],
    };
    const ws = createWorkspaceStore(api as never);
    const loading = ws.load();
    await delay(10);
    await Promise.all([loading, ws.refresh()]);
    const s = ws.store.get();
    expect(s.selectedWorktreePath).toBe("/code/b/feature");
    expect(s.activeWorkspaceId).toBe("w2");
    expect(localStorage.getItem("tarn-ide.selectedWorktree")).toBe("/code/b/feature");
  });

  it("keeps a project added while the first structure read is still on its way", async () => {
    const api = fakeApi();
    api.repos = [];
    let answerFirst: (repos: Repo[]) => void = () => undefined;
    api.listRepos.mockImplementationOnce(() => new Promise<Repo[]>((r) => (answerFirst = r)));
    const ws = createWorkspaceStore(api as never);
    const loading = ws.load();
    api.repos = [repo("new", null, { path: "/new" })];
    await ws.addProject("/new", null);
    answerFirst([]);
    await loading;
    expect(ws.store.get().repos.map((r) => r.id)).toEqual(["new"]);
  });

  it("drops a late worktree list of a project removed meanwhile", async () => {
    const api = fakeApi();
    const ws = createWorkspaceStore(api as never);
    await ws.refreshStructure();
    const late = ws.refreshWorktrees("r3");
    ws.store.set((s) => ({ ...s, repos: s.repos.filter((r) => r.id !== "r3") }));
    await late;
    expect(ws.store.get().worktrees.r3).toBeUndefined();
  });

  it("removing a project closes its terminals after it is gone from the list", async () => {
    const api = fakeApi();
    const order: string[] = [];
    api.removeRepo.mockImplementation(async () => (order.push("remove"), null));
    api.closeTerminal.mockImplementation(async (id: string) => (order.push(`close ${id}`), null));
    const ws = createWorkspaceStore(api as never, (paths) => (paths.includes("/r1") ? ["t1", "t2", "t3"] : []));
    await ws.load();
    await ws.removeProject("r1");
    expect(order).toEqual(["remove", "close t1", "close t2", "close t3"]);
    expect(ws.store.get().repos.some((r) => r.id === "r1")).toBe(false);
  });

  it("keeps a closed mirrored folder closed across refreshes, without telling the backend", async () => {
    const api = fakeApi();
    api.folders = [folder("root", "Linked", null, { linkedRootId: "root" }), folder("m", "mirror", "root", { linkedRootId: "root" })];
    const ws = createWorkspaceStore(api as never);
    await ws.load();
    await ws.setFolderOpen(api.folders[1], false);
    await ws.refreshStructure();
    expect(ws.store.get().folders.find((f) => f.id === "m")!.collapsed).toBe(true);
    expect(api.setFolderCollapsed).not.toHaveBeenCalled();
  });

  it("shows a pending row while a worktree is created, then selects it", async () => {
    const api = fakeApi();
    const ws = createWorkspaceStore(api as never);
    await ws.load();
    const p = ws.createWorktree("r2", "  feature/login ", null);
    expect(ws.store.get().pending.map((x) => x.name)).toEqual(["feature/login"]);
    await p;
    expect(api.createWorktree).toHaveBeenCalledWith("r2", "  feature/login ", null);
    expect(ws.store.get().pending).toEqual([]);
    expect(ws.store.get().selectedWorktreePath).toBe("/r2-feature/login");
  });

  it.each([
    ['{"id":"w","paths":{"w":"/a","x":5}}', { id: "w", paths: { w: "/a" } }],
    ['{"id":null,"paths":{}}', { id: null, paths: {} }],
    ['{"id":3,"paths":{}}', null],
    ["[1,2]", null],
    ["not json", null],
  ])("reads the stored workspace view %s", (raw, expected) => {
    localStorage.setItem(VIEW_KEY, raw);
    expect(readStoredView()).toEqual(expected);
  });
});
