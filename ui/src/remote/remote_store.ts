// The window's SSH hosts and saved checkouts, and the remote project tasks:
// imports, clones and host worktrees that run in the background, one per key.
import { commands, type RemoteHost, type RemoteWorkspace } from "../ipc/generated";
import { errorText } from "../ipc/ipc-result";
import { unwrapRemote } from "../ipc/remote-result";
import { createStore } from "../lib/store";

export interface RemoteState {
  loaded: boolean;
  hosts: RemoteHost[];
  checkouts: RemoteWorkspace[];
  error: string | null;
  selectedHostId: string | null;
}

export type RemoteRequest =
  | { kind: "import"; hostId: string; path: string; scopeId: string | null }
  | { kind: "clone"; hostId: string; url: string; scopeId: string | null }
  | { kind: "worktree"; hostId: string; repoId: string; name: string; base: string };

export interface RemoteTask {
  seq: number;
  key: string;
  request: RemoteRequest;
  status: "preparing" | "failed";
  error?: string;
}

/// The key of a request: at most one task of a key prepares at a time.
export function taskKey(r: RemoteRequest): string {
  switch (r.kind) {
    case "import": return JSON.stringify([r.kind, r.hostId, r.path]);
    case "clone": return JSON.stringify([r.kind, r.hostId, r.url]);
    case "worktree": return JSON.stringify([r.kind, r.hostId, r.repoId, r.name]);
  }
}

/// What a task row is called: the worktree name, or the repository's name in
/// the path or URL.
export function taskLabel(r: RemoteRequest): string {
  if (r.kind === "worktree") return r.name;
  const text = (r.kind === "import" ? r.path : r.url).split(/[?#]/, 1)[0];
  const last = text.split("/").filter((p) => p !== "").pop() ?? "";
  const name = last.endsWith(".git") ? last.slice(0, -4) : last;
  return name || "Repository";
}

/// What a finished task asks the window to read again.
export interface TaskHooks {
  refreshProject(repoId: string): Promise<unknown>;
  refreshAllProjects(): Promise<unknown>;
}

type Api = {
  remoteHosts(): Promise<RemoteHost[]>;
  remoteCheckouts(): Promise<RemoteWorkspace[]>;
  remoteHostSave(id: string | null, label: string, alias: string, serverDirectory: string | null): Promise<RemoteHost>;
  remoteHostRemove(id: string): Promise<boolean>;
  remoteHostProbe(id: string): Promise<null>;
  remoteProjectImport(hostId: string, path: string, scopeId: string | null): Promise<RemoteWorkspace>;
  remoteProjectClone(hostId: string, url: string, scopeId: string | null): Promise<RemoteWorkspace>;
  remoteCreateProjectWorktree(repoId: string, hostId: string, base: string, branch: string): Promise<RemoteWorkspace>;
};

const realApi: Api = {
  remoteHosts: () => commands.remoteHosts().then(unwrapRemote),
  remoteCheckouts: () => commands.remoteCheckouts().then(unwrapRemote),
  remoteHostSave: (...a) => commands.remoteHostSave(...a).then(unwrapRemote),
  remoteHostRemove: (id) => commands.remoteHostRemove(id).then(unwrapRemote),
  remoteHostProbe: (id) => commands.remoteHostProbe(id).then(unwrapRemote),
  remoteProjectImport: (...a) => commands.remoteProjectImport(...a).then(unwrapRemote),
  remoteProjectClone: (...a) => commands.remoteProjectClone(...a).then(unwrapRemote),
  remoteCreateProjectWorktree: (...a) => commands.remoteCreateProjectWorktree(...a).then(unwrapRemote),
};

export function createRemoteStore(api: Api = realApi, hooks: TaskHooks = { refreshProject: async () => undefined, refreshAllProjects: async () => undefined }) {
  const store = createStore<RemoteState>({ loaded: false, hosts: [], checkouts: [], error: null, selectedHostId: null });
  const tasks = createStore<RemoteTask[]>([]);
  let seq = 0;
  let taskHooks = hooks;

  async function load(): Promise<void> {
    try {
      const [hosts, checkouts] = await Promise.all([api.remoteHosts(), api.remoteCheckouts()]);
      store.set((s) => ({ ...s, loaded: true, hosts, checkouts, error: null }));
    } catch (e) {
      store.set((s) => ({ ...s, loaded: true, error: errorText(e) }));
    }
  }

  function putHost(host: RemoteHost) {
    store.set((s) => {
      const known = s.hosts.some((h) => h.id === host.id);
      return { ...s, hosts: known ? s.hosts.map((h) => (h.id === host.id ? host : h)) : [...s.hosts, host] };
    });
  }

  async function saveHost(id: string | null, label: string, alias: string, serverDirectory: string): Promise<RemoteHost> {
    const dir = serverDirectory.trim();
    const host = await api.remoteHostSave(id, label, alias, dir === "" ? null : dir);
    putHost(host);
    if (id === null) store.set((s) => ({ ...s, selectedHostId: host.id }));
    return host;
  }

  async function removeHost(id: string): Promise<boolean> {
    const removed = await api.remoteHostRemove(id);
    store.set((s) => ({
      ...s,
      hosts: s.hosts.filter((h) => h.id !== id),
      selectedHostId: s.selectedHostId === id ? null : s.selectedHostId,
    }));
    return removed;
  }

  /// Connects now; the host's status is read again either way.
  async function probeHost(id: string): Promise<void> {
    try {
      await api.remoteHostProbe(id);
    } finally {
      await load();
    }
  }

  function selectHost(id: string | null) {
    store.set((s) => ({ ...s, selectedHostId: id }));
  }

  function send(r: RemoteRequest): Promise<RemoteWorkspace> {
    switch (r.kind) {
      case "import": return api.remoteProjectImport(r.hostId, r.path, r.scopeId);
      case "clone": return api.remoteProjectClone(r.hostId, r.url, r.scopeId);
      case "worktree": return api.remoteCreateProjectWorktree(r.repoId, r.hostId, r.base, r.name);
    }
  }

  /// Starts a request as a task, unless one of its key is still preparing.
  async function start(request: RemoteRequest): Promise<void> {
    const key = taskKey(request);
    if (tasks.get().some((t) => t.key === key && t.status === "preparing")) return;
    const task: RemoteTask = { seq: ++seq, key, request, status: "preparing" };
    tasks.set((list) => [...list.filter((t) => t.key !== key), task]);
    const fail = (error: string) =>
      tasks.set((list) => list.map((t) => (t.seq === task.seq ? { ...t, status: "failed", error } : t)));
    let saved: RemoteWorkspace;
    try {
      saved = await send(request);
    } catch (e) {
      fail(errorText(e));
      return;
    }
    if (saved.hostId !== request.hostId || !store.get().hosts.some((h) => h.id === request.hostId)) {
      fail("This host is no longer registered in Tarn.");
      return;
    }
    store.set((s) => ({
      ...s,
      checkouts: s.checkouts.some((c) => c.id === saved.id) ? s.checkouts.map((c) => (c.id === saved.id ? saved : c)) : [...s.checkouts, saved],
    }));
    try {
      if (request.kind === "worktree") await taskHooks.refreshProject(request.repoId);
      else await taskHooks.refreshAllProjects();
    } catch {
      // The lists are read again at the next refresh.
    }
    tasks.set((list) => list.filter((t) => t.seq !== task.seq));
  }

  function retry(seqNo: number): void {
    const task = tasks.get().find((t) => t.seq === seqNo && t.status === "failed");
    if (task) void start(task.request);
  }

  function dismiss(seqNo: number): void {
    tasks.set((list) => list.filter((t) => !(t.seq === seqNo && t.status === "failed")));
  }

  return {
    store,
    tasks,
    load,
    saveHost,
    removeHost,
    probeHost,
    selectHost,
    start,
    retry,
    dismiss,
    setHooks(h: TaskHooks) {
      taskHooks = h;
    },
  };
}

export type RemoteStore = ReturnType<typeof createRemoteStore>;
