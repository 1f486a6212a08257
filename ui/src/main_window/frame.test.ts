import { afterEach, describe, expect, it, vi } from "vitest";
import {
  botDrawerShortcut, chooseView, createFocusRefresher, decideShortcut, frameLayout, initialFrameState, isWideWidth, matchShortcut,
  PANEL_COLLAPSED_KEY, persistPanelCollapsed, shortcutLabel, toggleSidePanel, type FrameState, type ShortcutContext,
} from "./frame";

const base: FrameState = { activeView: "projects", panelCollapsed: false, drawerOpen: false };

describe("frame layout by width", () => {
  it.each([
    [1000, false, { primaryBar: true, sidePanel: false, drawer: false }],
    [1000, true, { primaryBar: true, sidePanel: false, drawer: true }],
    [1001, false, { primaryBar: true, sidePanel: true, drawer: false }],
    [581, true, { primaryBar: true, sidePanel: false, drawer: true }],
    [580, false, { primaryBar: false, sidePanel: false, drawer: false }],
  ])("at %i px with the drawer open=%s", (width, drawerOpen, expected) => {
    expect(frameLayout(width, { ...base, drawerOpen })).toEqual(expected);
  });

  it("a collapsed panel stays hidden on a wide window", () => {
    expect(frameLayout(1001, { ...base, panelCollapsed: true }).sidePanel).toBe(false);
    expect(isWideWidth(1001)).toBe(true);
    expect(isWideWidth(1000)).toBe(false);
  });
});

describe("choosing views and toggling the panel", () => {
  it("pressing Projects twice on a wide window hides and then shows the panel", () => {
    const once = chooseView(base, "projects", true);
    expect(once.panelCollapsed).toBe(true);
    expect(chooseView(once, "projects", true).panelCollapsed).toBe(false);
  });

  it("another view on a wide window becomes active and shows the panel", () => {
    expect(chooseView({ ...base, panelCollapsed: true }, "bots", true)).toMatchObject({ activeView: "bots", panelCollapsed: false });
  });

  it("a narrow window opens the drawer instead", () => {
    expect(chooseView(base, "remote", false)).toMatchObject({ activeView: "remote", drawerOpen: true, panelCollapsed: false });
    expect(toggleSidePanel(base, false)).toMatchObject({ drawerOpen: true, panelCollapsed: false });
    expect(toggleSidePanel(base, true)).toMatchObject({ drawerOpen: false, panelCollapsed: true });
  });
});

describe("panel state across restarts", () => {
  afterEach(() => {
    localStorage.clear();
    vi.restoreAllMocks();
  });

  it.each([["true", true], ["false", false], ["TRUE", false], [null, false]])("stored %s reads as collapsed=%s", (stored, collapsed) => {
    if (stored !== null) localStorage.setItem(PANEL_COLLAPSED_KEY, stored);
    expect(initialFrameState()).toEqual({ activeView: "projects", panelCollapsed: collapsed, drawerOpen: false });
  });

  it("writes the state back and ignores storage failures", () => {
    persistPanelCollapsed(true);
    expect(initialFrameState().panelCollapsed).toBe(true);
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(() => persistPanelCollapsed(false)).not.toThrow();
    expect(initialFrameState().panelCollapsed).toBe(false);
  });
});

const key = (k: string, mods: Partial<{ ctrl: boolean; shift: boolean; alt: boolean; meta: boolean }> = {}) => ({
  key: k, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, altKey: !!mods.alt, metaKey: !!mods.meta,
});

describe("shortcut matching", () => {
  it.each([
    [key("B", { ctrl: true, shift: true }), false, "toggleSidebar"],
    [key("b", { ctrl: true }), false, null],
    [key(",", { ctrl: true }), false, "openSettings"],
    [key("T", { ctrl: true, shift: true }), false, "newTerminal"],
    [key("t", { ctrl: true, shift: true, alt: true }), false, null],
    [key("t", { ctrl: true, shift: true, meta: true }), false, null],
    [key("t", { meta: true }), true, "newTerminal"],
    [key("t", { meta: true, shift: true }), true, null],
    [key("f", { meta: true, shift: true }), true, "toggleTerminalFocus"],
    [key("t", { meta: true, ctrl: true }), true, null],
  ])("%o on mac=%s is %s", (e, mac, expected) => {
    expect(matchShortcut(e, mac)).toBe(expected);
  });

  it("labels follow the platform", () => {
    expect(shortcutLabel("toggleSidebar", false)).toBe("Ctrl+Shift+B");
    expect(shortcutLabel("openSettings", false)).toBe("Ctrl+,");
    expect(shortcutLabel("openSettings", true)).toBe("⌘,");
    expect(shortcutLabel("toggleTerminalFocus", true)).toBe("⌘⇧F");
  });
});

describe("shortcut decisions", () => {
  const ctx: ShortcutContext = {
    settingsOpen: false, insideSettings: false, activeView: "projects", composing: false, repeat: false,
    alreadyHandled: false, focusInDialogOrMenu: false, focusInTextOutsideTerminal: false,
  };

  it("inside open settings, Ctrl+, closes them and every other shortcut is swallowed", () => {
    expect(decideShortcut("openSettings", { ...ctx, settingsOpen: true, insideSettings: true })).toEqual({ action: "closeSettings", swallow: true });
    expect(decideShortcut("openSettings", { ...ctx, settingsOpen: true })).toEqual({ action: null, swallow: true });
    expect(decideShortcut("newTerminal", { ...ctx, settingsOpen: true })).toEqual({ action: null, swallow: true });
  });

  it("in the Remote view only settings and the side panel act", () => {
    const remote = { ...ctx, activeView: "remote" as const };
    expect(decideShortcut("newTerminal", remote)).toEqual({ action: null, swallow: false });
    expect(decideShortcut("toggleSidebar", remote)).toEqual({ action: "toggleSidebar", swallow: true });
    expect(decideShortcut("openSettings", remote)).toEqual({ action: "openSettings", swallow: true });
  });

  it("closing a terminal and moving the focus swallow the key only when they act", () => {
    expect(decideShortcut("closeTerminal", ctx).swallow).toBe("ifActed");
    expect(decideShortcut("toggleTerminalFocus", ctx)).toEqual({ action: "toggleTerminalFocus", swallow: "ifActed" });
  });

  it.each(["composing", "repeat", "alreadyHandled", "focusInDialogOrMenu", "focusInTextOutsideTerminal"] as const)(
    "the focus toggle lets the key through when %s",
    (flag) => {
      expect(decideShortcut("toggleTerminalFocus", { ...ctx, [flag]: true })).toEqual({ action: null, swallow: false });
    },
  );
});

describe("bot drawer shortcuts", () => {
  const bots = { activeView: "bots" as const, botChosen: true, botDrawerOpen: false, sideDrawerOpen: false };
  it.each([
    ["toggleFilesPanel", bots, "toggleBotDrawer"],
    ["toggleFilesPanel", { ...bots, botDrawerOpen: true }, "toggleBotDrawer"],
    ["toggleFilesPanel", { ...bots, botChosen: false }, null],
    ["toggleFilesPanel", { ...bots, sideDrawerOpen: true }, null],
    ["toggleFilesPanel", { ...bots, activeView: "projects" as const }, null],
    ["toggleSidebar", { ...bots, botDrawerOpen: true }, "closeBotDrawer"],
    ["toggleSidebar", bots, null],
    ["toggleSidebar", { ...bots, activeView: "projects" as const, botDrawerOpen: true }, null],
  ] as const)("%s in %j does %s", (action, ctx, want) => {
    expect(botDrawerShortcut(action, ctx)).toBe(want);
  });
});

describe("refresh on focus", () => {
  it("two focus gains within two seconds refresh once", () => {
    let now = 10_000;
    const refresh = vi.fn();
    const onFocus = createFocusRefresher(refresh, () => now);
    onFocus();
    now += 1999;
    onFocus();
    expect(refresh).toHaveBeenCalledTimes(1);
    now += 1;
    onFocus();
    expect(refresh).toHaveBeenCalledTimes(2);
  });
});
