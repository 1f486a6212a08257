import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setInvoke } from "../ipc/invoke";
import type { AppConfig } from "../ipc/generated";
import { defaults, snapshotOf } from "../settings/fixtures";
import { firstRoute } from "../settings/sections";
import { SettingsView } from "../settings/SettingsView";
import { settings } from "../settings/settings_store";
import { onFirstContent } from "../shell/first_content";
import { toastStore } from "../toasts/toasts";
import { panelDialog, workspace } from "../projects/instance";
import { MainWindow, startWindowReads } from "./MainWindow";
import { requestSettings } from "./settings_request";

let config: AppConfig;
let failGetConfig = 0;
let holdGetConfig: Promise<void> | null = null;

let asked: string[] = [];
let repos: unknown[] = [];
let failTerminals = false;
let holdWorktrees: Promise<void> | null = null;
let refuseSaves: string | null = null;

function backend() {
  asked = [];
  setInvoke(async (command, args) => {
    asked.push(command);
    switch (command) {
      case "get_config":
        if (holdGetConfig) await holdGetConfig;
        if (failGetConfig-- > 0) throw { kind: "storage", message: "could not access the config file /h/.tarn/config.json: denied" };
        return snapshotOf(structuredClone(config));
      case "update_config": {
        const next = args.config as AppConfig;
        if (refuseSaves) throw { kind: "storage", message: refuseSaves };
        if (next.terminal.fontSize > 14) throw { kind: "invalidConfig", message: "terminal.fontSize: must be a whole number between 8 and 14" };
        config = structuredClone(next);
        return snapshotOf(structuredClone(config));
      }
      case "hub_status": return { listening: false, reason: "port 7777 is taken" };
      case "app_info": return { name: "tarn-ide", version: "0.9.18" };
      case "startup_notices":
        return [{ title: "The app database was damaged", detail: "The damaged file was kept as /d/app.db.corrupt-5." }];
      case "list_repos": return repos;
      case "list_worktrees":
        if (holdWorktrees) await holdWorktrees;
        return [{ path: "/p/demo", name: "demo", branch: "main", head: "abc", baseRef: null, isMain: true, prunable: false, locked: false }];
      case "repo_refs": return { defaultBase: "main", refs: [] };
      case "list_terminals":
        if (failTerminals) throw { kind: "internal", message: "the terminal daemon did not answer" };
        return [];
      case "list_commits": case "agent_catalog": case "agent_presets": return [];
      case "list_folders": return [];
      case "list_shells": return ["/bin/bash"];
      case "remote_hosts": case "remote_checkouts": return [];
      case "team_snapshot": return { members: [], pairs: [], notes: [], noteLinks: [] };
      case "team_queries": case "bots_list": case "browser_pages": case "browser_thumbnails": return [];
      default: return null;
    }
  });
}

function setWidth(w: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: w });
  window.dispatchEvent(new Event("resize"));
}

beforeEach(() => {
  config = defaults();
  failGetConfig = 0;
  holdGetConfig = null;
  repos = [];
  failTerminals = false;
  holdWorktrees = null;
  refuseSaves = null;
  localStorage.clear();
  toastStore.set([]);
  backend();
});
afterEach(cleanup);

describe("main window", () => {
  // The views load on first use; have them ready so a loaded machine's module
  // transform does not eat the test's time.
  beforeAll(async () => {
    await Promise.all([import("../settings/SettingsView"), import("../help/HelpCenter"), import("../projects/PanelDialogs")]);
  });
  it("shows the retry screen when the settings cannot be read, and recovers", async () => {
    failGetConfig = 1;
    render(<MainWindow />);
    expect(await screen.findByText("Tarn could not read its settings")).toBeTruthy();
    expect(screen.getByText("could not access the config file /h/.tarn/config.json: denied")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByRole("navigation", { name: "Views" })).toBeTruthy();
  });

  it("marks its first content once, when the frame draws and not for the empty page before the settings", async () => {
    settings.store.set({ snapshot: null, loadError: null });
    let answer = () => {};
    holdGetConfig = new Promise<void>((resolve) => (answer = resolve));
    let marks = 0;
    onFirstContent(() => marks++);
    render(<MainWindow />);
    await waitFor(() => expect(screen.queryByRole("navigation", { name: "Views" })).toBeNull());
    expect(marks).toBe(0);
    answer();
    await screen.findByRole("navigation", { name: "Views" });
    expect(marks).toBe(1);
    act(() => setWidth(900));
    expect(marks).toBe(1);
  });

  it("draws its frame with the settings and the projects: after the whole first load with none, before the worktree lists with some", async () => {
    workspace.store.set((s) => ({ ...s, loaded: false }));
    let reads = startWindowReads();
    await reads.frame;
    // With no project the frame draws once, with the first-start screen.
    expect(workspace.store.get().loaded).toBe(true);
    await reads.all;

    repos = [{ id: "r1", name: "demo", path: "/p/demo", folderId: null, linkedRootId: null, missing: false }];
    let listed = () => {};
    holdWorktrees = new Promise<void>((resolve) => (listed = resolve));
    workspace.store.set((s) => ({ ...s, loaded: false }));
    reads = startWindowReads();
    await reads.frame;
    expect(workspace.store.get().repos.map((r) => r.id)).toEqual(["r1"]);
    expect(workspace.store.get().loaded).toBe(false);
    listed();
    await reads.all;
    expect(workspace.store.get().loaded).toBe(true);
  });

  it("takes the first reads the page's entry started instead of asking again, and tells when they failed", async () => {
    await settings.load();
    asked = [];
    render(<MainWindow startup={Promise.reject(new Error("list_repos failed"))} />);
    expect(await screen.findByText("Could not load your repositories")).toBeTruthy();
    expect(asked).not.toContain("get_config");
    expect(asked).not.toContain("list_repos");
  });

  it("warns at start when the hook hub is off or the start repaired something, and the empty scope invites to add a project", async () => {
    setWidth(1280);
    render(<MainWindow />);
    expect(await screen.findByText("Agent status and CLI tools are off")).toBeTruthy();
    expect(screen.getByText("port 7777 is taken")).toBeTruthy();
    expect(await screen.findByText("The app database was damaged")).toBeTruthy();
    expect(screen.getByText("The damaged file was kept as /d/app.db.corrupt-5.")).toBeTruthy();
    expect(await screen.findByText("No projects yet")).toBeTruthy();
  });

  it("says at the first start what to do first, opens the First project guide, and adds a project to no workspace without saying so", async () => {
    setWidth(1280);
    render(<MainWindow />);
    const first = await screen.findByRole("region", { name: "Add your first project" });
    expect(first.textContent).toContain("A project is a git repository on this computer.");
    expect(first.textContent).toContain("go under No workspace until you make a workspace");
    expect(screen.queryByText("Select a worktree to open a terminal.")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Read the First project guide" }));
    expect(await screen.findByRole("heading", { level: 1, name: "First project" })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    fireEvent.click(first.querySelector("button.primary")!);
    const dialog = await screen.findByRole("dialog", { name: "Add project" });
    expect(dialog.textContent).not.toContain("Adding to");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("shows no first-start guidance once there is a project", async () => {
    repos = [{ id: "r1", name: "demo", path: "/p/demo", folderId: null, missing: false, linkedRootId: null }];
    setWidth(1280);
    render(<MainWindow />);
    await screen.findByText("demo");
    expect(screen.queryByRole("region", { name: "Add your first project" })).toBeNull();
  });

  it("gives each entry of the primary bar an icon beside its name", async () => {
    setWidth(1280);
    render(<MainWindow />);
    const bar = await screen.findByRole("navigation", { name: "Views" });
    const names = ["Projects", "Bots", "Remote", "Help", "Settings"];
    for (const name of names) {
      const button = screen.getByRole("button", { name });
      const icon = button.querySelector("svg.view-icon");
      expect(icon?.getAttribute("aria-hidden"), name).toBe("true");
      expect(icon?.querySelector("path, circle, rect"), name).toBeTruthy();
    }
    expect(bar.querySelectorAll("button").length).toBe(names.length);
    // The names alone are the text: no letter stands in for an icon.
    expect([...bar.querySelectorAll(".view-label")].map((l) => l.textContent)).toEqual(["Projects", "Bots", "Remote", "Help"]);
  });

  it("gives the Remote view the workspace's place, and hands it back in Projects", async () => {
    setWidth(1280);
    render(<MainWindow />);
    fireEvent.click(await screen.findByRole("button", { name: "Remote" }));
    expect(await screen.findByText("Add an SSH host to start.")).toBeTruthy();
    const local = screen.getByRole("main", { name: "Workspace" });
    expect(local.hasAttribute("data-covered")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Projects" }));
    expect(local.hasAttribute("data-covered")).toBe(false);
  });

  it("shows a drawer below 1001 px and toggles the panel with Ctrl+Shift+B only", async () => {
    setWidth(1000);
    render(<MainWindow />);
    await screen.findByRole("navigation", { name: "Views" });
    expect(screen.queryByRole("region", { name: "Projects" })).toBeNull();
    expect(screen.getByRole("button", { name: "Show the side panel" }).title).toBe("Show the side panel (Ctrl+Shift+B)");
    act(() => setWidth(1001));
    expect(await screen.findByRole("region", { name: "Projects" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "b", ctrlKey: true });
    expect(screen.queryByRole("region", { name: "Projects" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "B", ctrlKey: true, shiftKey: true });
    expect(screen.queryByRole("region", { name: "Projects" })).toBeNull();
    expect(localStorage.getItem("tarn-ide.panelCollapsed")).toBe("true");
  });

  it("opens settings with Ctrl+, and a refused save shows only the check's message", async () => {
    setWidth(1280);
    render(<MainWindow />);
    await screen.findByRole("navigation", { name: "Views" });
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    const page = await screen.findByRole("dialog", { name: "Settings" });
    expect(page).toBeTruthy();
    const increase = screen.getByRole("button", { name: "Increase" });
    fireEvent.click(increase);
    await waitFor(() => expect(config.terminal.fontSize).toBe(14));
    expect(await screen.findByText("Terminal setting saved")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Increase" }));
    expect(await screen.findByText("must be a whole number between 8 and 14")).toBeTruthy();
    expect(screen.queryByText(/terminal\.fontSize:/)).toBeNull();

    fireEvent.change(screen.getByLabelText("Search settings…"), { target: { value: "tamanho" } });
    expect(screen.getByRole("option", { name: /Font size/ }).textContent).toContain("14 px");

    fireEvent.keyDown(screen.getByLabelText("Search settings…"), { key: ",", ctrlKey: true });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull());
  });

  it("clears the search, then closes settings, on Escape when a click left the focus on the page's body", async () => {
    setWidth(1280);
    render(<MainWindow />);
    await screen.findByRole("navigation", { name: "Views" });
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    await screen.findByRole("dialog", { name: "Settings" });
    await waitFor(() => expect(document.activeElement?.tagName).toBe("H2"));
    // WebKit focuses no checkbox it clicks: the focus falls to the body.
    (document.activeElement as HTMLElement).blur();
    expect(document.activeElement).toBe(document.body);
    fireEvent.keyDown(document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull());

    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    await screen.findByRole("dialog", { name: "Settings" });
    fireEvent.change(screen.getByLabelText("Search settings…"), { target: { value: "font" } });
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(document.body, { key: "Escape" });
    await waitFor(() => expect((screen.getByLabelText("Search settings…") as HTMLInputElement).value).toBe(""));
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    fireEvent.keyDown(document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull());
  });

  it("a custom value put back by Undo is what its input shows, so leaving it saves nothing old", async () => {
    config.terminal.fontFamily = "Foo Mono";
    setWidth(1280);
    render(<MainWindow />);
    await screen.findByRole("navigation", { name: "Views" });
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    await screen.findByRole("dialog", { name: "Settings" });
    const font = () => screen.getByPlaceholderText("Comma-separated, like CSS") as HTMLInputElement;
    fireEvent.change(font(), { target: { value: "Bar Mono" } });
    await waitFor(() => expect(font().value).toBe("Bar Mono"));
    fireEvent.focusOut(font());
    fireEvent.blur(font());
    await waitFor(() => expect(config.terminal.fontFamily).toBe("Bar Mono"));
    fireEvent.click(await screen.findByRole("button", { name: "Undo" }));
    await waitFor(() => expect(config.terminal.fontFamily).toBe("Foo Mono"));
    await waitFor(() => expect(font().value).toBe("Foo Mono"));
    fireEvent.focusOut(font());
    fireEvent.blur(font());
    await new Promise((r) => setTimeout(r, 100));
    expect(config.terminal.fontFamily).toBe("Foo Mono");
  });

  it("opens the new worktree dialog by its shortcut while the side panel is hidden", async () => {
    repos = [{ id: "r1", name: "demo", path: "/p/demo", folderId: null, missing: false, linkedRootId: null }];
    localStorage.setItem("tarn-ide.panelCollapsed", "true");
    setWidth(1280);
    render(<MainWindow />);
    await screen.findByRole("navigation", { name: "Views" });
    await waitFor(() => expect(workspace.store.get().repos).toHaveLength(1));
    fireEvent.keyDown(window, { key: "N", ctrlKey: true, shiftKey: true });
    expect(await screen.findByRole("dialog", { name: "New worktree" })).toBeTruthy();
    act(() => panelDialog.set(null));
  });

  it.each([
    ["browser", "What agents can do in the browser", "Nothing", "Full control", "Allow full control", "Could not change browser access"],
    ["agents", "Launch mode", null, "YOLO", "Turn on YOLO", "Could not update the agent settings"],
  ] as const)("a confirmed %s change that fails is a notice, an unconfirmed one shows under the field", async (section, label, plain, risky, allow, notice) => {
    config.browser.agentAccess = "readOnly";
    await settings.load();
    render(<SettingsView request={firstRoute(section)} onClose={() => undefined} />);
    refuseSaves = "could not update the config file /h/.tarn/config.json: disk full";
    const pick = (choice: string) => {
      const select = screen.getByLabelText(label) as HTMLSelectElement;
      const option = [...select.options].find((o) => o.text === choice)!;
      fireEvent.change(select, { target: { value: option.value } });
    };
    pick(risky);
    fireEvent.click(await screen.findByRole("button", { name: allow }));
    await waitFor(() => expect(toastStore.get().map((t) => [t.title, t.description])).toContainEqual([notice, "disk full"]));
    expect(screen.queryByRole("alert")).toBeNull();

    if (!plain) return;  // the only other value is the one already saved
    pick(plain);
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "disk full");
    expect(toastStore.get().filter((t) => t.title === notice)).toHaveLength(1);
  });

  it("settings opened on a requested section reopen there", async () => {
    await settings.load();
    const first = render(<SettingsView request={firstRoute("advanced")} onClose={() => undefined} />);
    expect(screen.getByRole("heading", { level: 2, name: "Advanced" })).toBeTruthy();
    first.unmount();
    render(<SettingsView onClose={() => undefined} />);
    expect(screen.getByRole("heading", { level: 2, name: "Advanced" })).toBeTruthy();
  });

  it("says when the terminals could not be loaded at start", async () => {
    repos = [{ id: "r1", name: "demo", path: "/p/demo", folderId: null, missing: false, linkedRootId: null }];
    failTerminals = true;
    setWidth(1280);
    render(<MainWindow />);
    await screen.findByRole("navigation", { name: "Views" });
    await waitFor(() => expect(toastStore.get().map((t) => t.title)).toContain("Could not load your repositories"));
  });

  it("the project list keeps its scroll position while the side panel is hidden and shown again", async () => {
    repos = [{ id: "r1", name: "demo", path: "/p/demo", folderId: null, missing: false, linkedRootId: null }];
    setWidth(1280);
    render(<MainWindow />);
    await screen.findByRole("navigation", { name: "Views" });
    const list = () => document.querySelector(".panel-scroll") as HTMLElement | null;
    await waitFor(() => expect(list()).not.toBeNull());
    list()!.scrollTop = 40;
    fireEvent.scroll(list()!);
    const toggle = () => fireEvent.keyDown(window, { key: "B", ctrlKey: true, shiftKey: true });
    toggle();
    await waitFor(() => expect(list()).toBeNull());
    toggle();
    await waitFor(() => expect(list()?.scrollTop).toBe(40));
  });

  // Last: the settings reopen on the section they were left on.
  it("opens the settings on the section a view asks for", async () => {
    setWidth(1280);
    render(<MainWindow />);
    await screen.findByRole("navigation", { name: "Views" });
    act(() => requestSettings("agents"));
    expect(await screen.findByRole("heading", { level: 2, name: "Agents & Team" })).toBeTruthy();
  });
});
