// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import type { AppConfig } from "../ipc/generated";
import { defaults, snapshotOf } from "./fixtures";
import { contrastRatio, previewColours } from "../lib/themes";
import { exampleDestination, homeFromConfigPath, memoryChoices, parseSites, resultValue } from "./rules";
import { routeForRequest, searchSettings, SEARCH_ENTRIES } from "./sections";
import { createSettingsStore, fieldErrorText, undoChange } from "./settings_store";

describe("settings search", () => {
  it.each([
    ["tamanho", "terminal-font-size"],
    ["FONT SIZE", "terminal-font-size"],
    ["  font   size ", "terminal-font-size"],
    ["historico", "terminal-scrollback"],
    ["worktrees folder", "worktrees-directory"],
  ])("%j finds %s first", (q, target) => {
    expect(searchSettings(q, false)[0]?.target).toBe(target);
  });

  it("ranks a label equal to the query above labels that only start with it", () => {
    expect(searchSettings("font", false).map((e) => e.target).slice(0, 2)).toEqual(["terminal-font-family", "terminal-font-size"]);
  });

  it("needs every word, and finds nothing for an unknown word or an empty query", () => {
    expect(searchSettings("font zzzz", false)).toEqual([]);
    expect(searchSettings("xylophone", false)).toEqual([]);
    expect(searchSettings("   ", false)).toEqual([]);
  });

  it("shows the macOS-only entry on macOS only", () => {
    expect(searchSettings("option", false).some((e) => e.target === "terminal-option-as-meta")).toBe(false);
    expect(searchSettings("option", true).some((e) => e.target === "terminal-option-as-meta")).toBe(true);
    expect(SEARCH_ENTRIES.filter((e) => !e.macOnly)).toHaveLength(42);
  });

  it("results show the field's current value", () => {
    const c = defaults();
    c.browser.allowedSites = ["a.com", "b.com"];
    expect(resultValue("terminal-font-size", c)).toBe("13 px");
    expect(resultValue("terminal-text-colours", c)).toBe("Same as the theme");
    expect(resultValue("terminal-font-family", c)).toBe("JetBrains Mono");
    expect(resultValue("browser-allowed-sites", c)).toBe("2 sites");
    expect(resultValue("worktrees-directory", c)).toBe("Default location");
    c.browser.memoryLimitMib = 1536;
    expect(resultValue("browser-memory-limit", c)).toBe("1,536 MiB");
  });

  it("offers the pages' memory ceilings with the present and the default one among them", () => {
    expect(memoryChoices(700, 6144).map((c) => c.label)).toEqual(
      ["512 MiB", "700 MiB", "1 GiB", "2 GiB", "4 GiB", "6 GiB (default)", "8 GiB", "16 GiB", "32 GiB"]);
    expect(memoryChoices(4096, 4096).filter((c) => c.value === 4096)).toEqual([{ label: "4 GiB (default)", value: 4096 }]);
  });
});

describe("field rules", () => {
  it.each([
    ["terminal.fontSize: must be a whole number between 8 and 32", "must be a whole number between 8 and 32"],
    ["usage.thresholds: getting close must be lower than almost used up", "getting close must be lower than almost used up"],
    ["a: b: c", "b: c"],
    ["no colon here", "no colon here"],
    ["key:nospace", "key:nospace"],
  ])("a refused save %j shows %j", (message, shown) => {
    expect(fieldErrorText(message)).toBe(shown);
  });

  it.each([
    ["", "…/tarn-ide-worktrees/my-feature"],
    ["~", "/home/ana/tarn-ide/my-feature"],
    ["~/wt", "/home/ana/wt/tarn-ide/my-feature"],
    ["~/wt/", "/home/ana/wt/tarn-ide/my-feature"],
    ["/srv/wt//", "/srv/wt/tarn-ide/my-feature"],
    ["wt", null],
    ["~wt", null],
  ])("the worktrees folder %j gives %j", (text, example) => {
    expect(exampleDestination(text, "/home/ana/", false)).toBe(example);
  });

  it("reads the home folder off the config path, and splits sites by line", () => {
    expect(homeFromConfigPath("/home/ana/.tarn/config.json")).toBe("/home/ana");
    expect(parseSites(" a.com \n\n b.org\n")).toEqual(["a.com", "b.org"]);
  });

  it.each(["default", "light", "solarizedLight", "catppuccinLatte", "monokai"] as const)("the preview of %s stays legible", (scheme) => {
    const c = previewColours(scheme, null);
    for (const fg of [c.text, c.repo, c.branch]) expect(contrastRatio(fg, c.background)).toBeGreaterThanOrEqual(4.5);
  });

  it.each([
    ["worktrees", { section: "projects", tab: "worktrees" }],
    ["orchestration", { section: "agents", tab: "team" }],
    ["notifications", { section: "system", tab: null }],
    ["browser", { section: "browser", tab: "access" }],
    ["nonsense", null],
  ])("the request %j opens %j", (name, route) => {
    expect(routeForRequest(name)).toEqual(route);
  });
});

function fakeBackend(initial = defaults()) {
  let saved = structuredClone(initial);
  const updateConfig = vi.fn(async (c: AppConfig) => {
    await new Promise((r) => setTimeout(r, 1));
    saved = structuredClone(c);
    return snapshotOf(structuredClone(saved));
  });
  const getConfig = vi.fn(async () => snapshotOf(structuredClone(saved)));
  return { getConfig, updateConfig };
}

describe("settings store", () => {
  it("keeps the first load's error and clears it on a later success", async () => {
    const api = fakeBackend();
    api.getConfig.mockRejectedValueOnce(new Error("config unreadable"));
    const s = createSettingsStore(api);
    await s.load();
    expect(s.store.get()).toEqual({ snapshot: null, loadError: "config unreadable" });
    expect(() => s.config()).toThrow("the config is read before its first snapshot");
    await s.load();
    expect(s.store.get().loadError).toBeNull();
    expect(s.config().terminal.fontSize).toBe(13);
  });

  it("saves two quick changes one after the other, the second on top of the first", async () => {
    const api = fakeBackend();
    const s = createSettingsStore(api);
    await s.load();
    const a = s.enqueue((c) => ((c.terminal.fontSize = 14), c));
    const b = s.enqueue((c) => ((c.terminal.colorScheme = "nord"), c));
    await Promise.all([a, b]);
    expect(api.updateConfig).toHaveBeenCalledTimes(2);
    expect(api.updateConfig.mock.calls[1][0].terminal).toMatchObject({ fontSize: 14, colorScheme: "nord" });
    expect(s.config().terminal).toMatchObject({ fontSize: 14, colorScheme: "nord" });
  });

  it("saves nothing for an unchanged record, and a refused save does not stop the next", async () => {
    const api = fakeBackend();
    const s = createSettingsStore(api);
    await s.load();
    await expect(s.enqueue((c) => ((c.terminal.colorScheme = "default"), c))).resolves.toMatchObject({ saved: false });
    expect(api.updateConfig).not.toHaveBeenCalled();
    api.updateConfig.mockRejectedValueOnce({ kind: "invalidConfig", message: "terminal.fontSize: must be a whole number between 8 and 32" });
    const bad = s.enqueue((c) => ((c.terminal.fontSize = 40), c));
    const good = s.enqueue((c) => ((c.terminal.bell = "none"), c));
    await expect(bad).rejects.toMatchObject({ message: "terminal.fontSize: must be a whole number between 8 and 32" });
    await good;
    expect(s.config().terminal).toMatchObject({ fontSize: 13, bell: "none" });
  });

  it("undo puts the old values back only while they still hold the new ones", async () => {
    const api = fakeBackend();
    const s = createSettingsStore(api);
    await s.load();
    const first = await s.enqueue((c) => ((c.terminal.fontSize = 15), c));
    await expect(undoChange(s, first)).resolves.toBe(true);
    expect(s.config().terminal.fontSize).toBe(13);

    const again = await s.enqueue((c) => ((c.terminal.fontSize = 16), c));
    await s.enqueue((c) => ((c.terminal.fontSize = 17), c));
    const calls = api.updateConfig.mock.calls.length;
    await expect(undoChange(s, again)).resolves.toBe(false);
    expect(api.updateConfig.mock.calls.length).toBe(calls);
    expect(s.config().terminal.fontSize).toBe(17);
  });

  it("an event's snapshot replaces the store's", async () => {
    const s = createSettingsStore(fakeBackend());
    await s.load();
    const next = defaults();
    next.terminal.fontSize = 20;
    s.apply(snapshotOf(next));
    expect(s.config().terminal.fontSize).toBe(20);
  });
});
