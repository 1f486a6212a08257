// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { HostSetupReport, RemoteHost, RemoteWorkspace } from "../ipc/generated";
import { createRemoteStore, taskKey, taskLabel, type RemoteRequest } from "./remote_store";
import {
  canInstall, INSTALL_UNFINISHED, isReady, manualCommand, missingList, notes, reportRows, showsManual, statusLine, type StepState,
} from "./setup_logic";

const report = (over: Partial<HostSetupReport> = {}): HostSetupReport => ({
  git: "ready", gh: "ready", manager: "apt", privilege: "root", result: "checked", ...over,
});
const idle = (r: HostSetupReport | null, over: Partial<StepState> = {}): StepState => ({
  report: r, checkError: null, errorLine: null, busy: "idle", ...over,
});

describe("the prepare-host step", () => {
  it("is ready with git alone, and lists only what is missing or outdated", () => {
    const r = report({ gh: "missing" });
    expect(isReady(idle(r))).toBe(true);
    expect(statusLine(idle(r))).toBe("Host ready");
    expect(missingList(r)).toEqual(["gh"]);
    expect(canInstall(r)).toBe(true);
    expect(showsManual(idle(r))).toBe(false);
    expect(missingList(report({ git: "outdated", gh: "unavailable" }))).toEqual(["git"]);
  });

  it("says what it is doing and why the host is not ready", () => {
    expect(statusLine(idle(null, { busy: "checking" }))).toBe("Checking SSH and tools…");
    expect(statusLine(idle(null, { busy: "installing" }))).toBe("Installing and checking tools…");
    expect(statusLine(idle(report({ git: "missing" })))).toBe("SSH connected · Setup incomplete");
    expect(statusLine(idle(null, { checkError: "Permission denied" }))).toBe("Could not check this host");
    expect(isReady(idle(report(), { checkError: "Clipboard unavailable. Select and copy the command instead." }))).toBe(false);
  });

  it("names the manager and the tool states in its rows", () => {
    expect(reportRows(report({ manager: "pacman", git: "outdated", gh: "unavailable" }))).toEqual([
      { label: "Package manager", value: "Pacman" },
      { label: "Git 2.25+", value: "Update needed" },
      { label: "GitHub CLI (optional)", value: "Could not run" },
    ]);
    expect(reportRows(report({ manager: null })).map((r) => r.label)).toEqual(["Git 2.25+", "GitHub CLI (optional)"]);
  });

  it("offers the manual command when Tarn cannot install", () => {
    const manual = report({ git: "missing", gh: "missing", privilege: "manual" });
    expect(canInstall(manual)).toBe(false);
    expect(showsManual(idle(manual))).toBe(true);
    expect(manualCommand(manual)).toBe("apt-get update && apt-get install git gh");
    expect(manualCommand(report({ git: "missing", manager: "dnf", privilege: "manual" }))).toBe("dnf install git");
    expect(manualCommand(report({ gh: "missing", manager: "pacman" }))).toBe("pacman -S --needed gh");
    expect(manualCommand(report({ git: "missing", manager: "apk" }))).toBe("apk update && apk add git");
    expect(manualCommand(report({ git: "missing", manager: null, privilege: "manual" }))).toBeNull();
  });

  it("notes a failed install, a broken tool and the sudo prompt", () => {
    const failed = report({ git: "missing", result: "installFailed", manager: "pacman" });
    expect(notes(idle(failed))).toEqual([
      INSTALL_UNFINISHED,
      "If Pacman cannot download the packages or its database is missing, update Arch manually first. Tarn never performs a partial or full system upgrade.",
    ]);
    expect(showsManual(idle(failed))).toBe(true);
    expect(notes(idle(report({ gh: "unavailable" })))[0]).toBe("A tool was found but could not be run. Check it on the host, then check again.");
    expect(notes(idle(report({ git: "missing", privilege: "sudoPrompt" })))).toEqual([
      "The host will ask for its sudo password in a temporary SSH terminal. Tarn does not save it.",
    ]);
    expect(notes(idle(report({ git: "missing" })))).toEqual([
      "Installs only the listed missing or outdated tools using the host’s package manager.",
    ]);
    expect(notes(idle(report({ git: "missing" }), { busy: "checking" }))).toEqual([]);
  });
});

const host: RemoteHost = { id: "h1", label: "Box", alias: "box", serverDirectory: null, status: "offline", connectionDetail: null };
const saved = (hostId = "h1"): RemoteWorkspace => ({
  id: "c1", hostId, checkout: { path: "/srv/app", gitCommonDir: "/srv/app/.git", gitIdentity: "1:2", branch: "main", head: "abc" },
  linkedRepoId: null, scopeId: null, displayName: null,
});

function fakeStore(answer: () => Promise<RemoteWorkspace>) {
  const calls: string[] = [];
  const refreshed: string[] = [];
  const api = {
    remoteHosts: async () => [host],
    remoteCheckouts: async () => [],
    remoteHostSave: async () => host,
    remoteHostRemove: async () => true,
    remoteHostProbe: async () => null,
    remoteProjectImport: async (...a: unknown[]) => (calls.push(`import ${a.join(" ")}`), answer()),
    remoteProjectClone: async (...a: unknown[]) => (calls.push(`clone ${a.join(" ")}`), answer()),
    remoteCreateProjectWorktree: async (...a: unknown[]) => (calls.push(`worktree ${a.join(" ")}`), answer()),
  };
  const store = createRemoteStore(api, {
    refreshProject: async (id) => void refreshed.push(`project ${id}`),
    refreshAllProjects: async () => void refreshed.push("all"),
  });
  return { store, calls, refreshed };
}

describe("remote project tasks", () => {
  it("keys and names their requests", () => {
    const clone: RemoteRequest = { kind: "clone", hostId: "h1", url: "https://example.com/team/app.git?x=1#top", scopeId: null };
    expect(taskKey(clone)).toBe('["clone","h1","https://example.com/team/app.git?x=1#top"]');
    expect(taskLabel(clone)).toBe("app");
    expect(taskLabel({ kind: "import", hostId: "h1", path: "/srv/web/", scopeId: null })).toBe("web");
    expect(taskLabel({ kind: "import", hostId: "h1", path: "/", scopeId: null })).toBe("Repository");
    expect(taskKey({ kind: "worktree", hostId: "h1", repoId: "r", name: "fix", base: "main" })).toBe('["worktree","h1","r","fix"]');
  });

  it("runs one task per key, records the checkout and reads the projects again", async () => {
    let release!: (w: RemoteWorkspace) => void;
    const { store, calls, refreshed } = fakeStore(() => new Promise((r) => (release = r)));
    await store.load();
    const request: RemoteRequest = { kind: "import", hostId: "h1", path: "/srv/app", scopeId: null };
    const first = store.start(request);
    void store.start(request);
    expect(calls).toHaveLength(1);
    expect(store.tasks.get().map((t) => t.status)).toEqual(["preparing"]);
    release(saved());
    await first;
    expect(store.tasks.get()).toEqual([]);
    expect(store.store.get().checkouts.map((c) => c.id)).toEqual(["c1"]);
    expect(refreshed).toEqual(["all"]);
  });

  it("keeps a failure to retry or dismiss, and refuses an answer for another host", async () => {
    let fails = true;
    const { store, calls, refreshed } = fakeStore(async () => {
      if (fails) throw new Error("Remove a saved checkout before adding another");
      return saved("h2");
    });
    await store.load();
    await store.start({ kind: "worktree", hostId: "h1", repoId: "r1", name: "fix", base: "main" });
    const [failed] = store.tasks.get();
    expect(failed).toMatchObject({ status: "failed", error: "Remove a saved checkout before adding another" });
    fails = false;
    store.retry(failed.seq);
    await new Promise((r) => setTimeout(r, 0));
    const [again] = store.tasks.get();
    expect(again).toMatchObject({ status: "failed", error: "This host is no longer registered in Tarn." });
    expect(again.seq).toBeGreaterThan(failed.seq);
    expect(calls).toEqual(["worktree r1 h1 main fix", "worktree r1 h1 main fix"]);
    expect(refreshed).toEqual([]);
    store.dismiss(again.seq);
    expect(store.tasks.get()).toEqual([]);
  });
});
