// Layout, view switching and keyboard rules of the main window frame.
import { safeStorage } from "../lib/store";

export type ViewId = "projects" | "bots" | "remote";
export const VIEWS: { id: ViewId; label: string }[] = [
  { id: "projects", label: "Projects" },
  { id: "bots", label: "Bots" },
  { id: "remote", label: "Remote" },
];

export const WIDE_QUERY = "(min-width: 1001px)";
export const PANEL_COLLAPSED_KEY = "tarn-ide.panelCollapsed";

export function isWideWidth(width: number): boolean {
  return width >= 1001;
}

export function primaryBarVisible(width: number): boolean {
  return width > 580;
}

export interface FrameState {
  activeView: ViewId;
  panelCollapsed: boolean;
  drawerOpen: boolean;
}

export function initialFrameState(): FrameState {
  return { activeView: "projects", panelCollapsed: safeStorage.get(PANEL_COLLAPSED_KEY) === "true", drawerOpen: false };
}

export function persistPanelCollapsed(collapsed: boolean): void {
  safeStorage.set(PANEL_COLLAPSED_KEY, collapsed ? "true" : "false");
}

export interface FrameLayout {
  primaryBar: boolean;
  sidePanel: boolean;
  drawer: boolean;
}

/// What the frame shows at a given inner width.
export function frameLayout(width: number, state: FrameState): FrameLayout {
  const wide = isWideWidth(width);
  return {
    primaryBar: primaryBarVisible(width),
    sidePanel: wide && !state.panelCollapsed,
    drawer: !wide && state.drawerOpen,
  };
}

/// Any value that is not a known view shows the Projects panel.
export function panelView(view: string): ViewId {
  return view === "bots" || view === "remote" ? view : "projects";
}

export function chooseView(state: FrameState, view: ViewId, wide: boolean): FrameState {
  if (!wide) return { ...state, activeView: view, drawerOpen: true };
  if (state.activeView === view && !state.panelCollapsed) return { ...state, panelCollapsed: true };
  return { ...state, activeView: view, panelCollapsed: false };
}

export function toggleSidePanel(state: FrameState, wide: boolean): FrameState {
  return wide ? { ...state, panelCollapsed: !state.panelCollapsed } : { ...state, drawerOpen: !state.drawerOpen };
}

export type ShortcutId =
  | "newTerminal" | "closeTerminal" | "newWorktree" | "toggleSidebar"
  | "openSettings" | "toggleFilesPanel" | "toggleTerminalFocus";

const SHORTCUTS: { id: ShortcutId; key: string; shift: boolean }[] = [
  { id: "newTerminal", key: "t", shift: true },
  { id: "closeTerminal", key: "w", shift: true },
  { id: "newWorktree", key: "n", shift: true },
  { id: "toggleSidebar", key: "b", shift: true },
  { id: "openSettings", key: ",", shift: false },
  { id: "toggleFilesPanel", key: "e", shift: true },
  { id: "toggleTerminalFocus", key: "f", shift: true },
];

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export function isMacPlatform(): boolean {
  return typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform ?? "");
}

export function matchShortcut(e: KeyLike, mac = isMacPlatform()): ShortcutId | null {
  if (e.altKey) return null;
  const key = e.key.toLowerCase();
  for (const s of SHORTCUTS) {
    if (s.key !== key) continue;
    if (mac) {
      if (!e.metaKey || e.ctrlKey) continue;
      if (e.shiftKey !== (s.id === "toggleTerminalFocus")) continue;
    } else {
      if (!e.ctrlKey || e.metaKey) continue;
      if (e.shiftKey !== s.shift) continue;
    }
    return s.id;
  }
  return null;
}

export function shortcutLabel(id: ShortcutId, mac = isMacPlatform()): string {
  const s = SHORTCUTS.find((x) => x.id === id)!;
  const key = s.key.toUpperCase();
  if (mac) return (id === "toggleTerminalFocus" ? "⌘⇧" : "⌘") + key;
  return (s.shift ? "Ctrl+Shift+" : "Ctrl+") + key;
}

/// A control's tooltip with the shortcut that does the same.
export function withShortcut(text: string, id: ShortcutId, mac = isMacPlatform()): string {
  return `${text} (${shortcutLabel(id, mac)})`;
}

/// Facts about the moment a matched shortcut was pressed.
export interface ShortcutContext {
  settingsOpen: boolean;
  insideSettings: boolean;
  activeView: ViewId;
  composing: boolean;
  repeat: boolean;
  alreadyHandled: boolean;
  focusInDialogOrMenu: boolean;
  focusInTextOutsideTerminal: boolean;
}

export type ShortcutAction =
  | "closeSettings" | "openSettings" | "toggleSidebar" | "newTerminal" | "newWorktree"
  | "toggleFilesPanel" | "toggleTerminalFocus" | "closeTerminal";

/// The frame's decision: `action` to try (null: nothing), `swallow` whether the
/// key stops here. Actions marked `conditional` swallow only when they act.
export interface ShortcutDecision {
  action: ShortcutAction | null;
  swallow: boolean | "ifActed";
}

export function decideShortcut(id: ShortcutId, ctx: ShortcutContext): ShortcutDecision {
  if (ctx.settingsOpen) {
    return { action: id === "openSettings" && ctx.insideSettings ? "closeSettings" : null, swallow: true };
  }
  if (ctx.activeView === "remote" && id !== "openSettings" && id !== "toggleSidebar") {
    return { action: null, swallow: false };
  }
  switch (id) {
    case "toggleTerminalFocus":
      if (ctx.composing || ctx.repeat || ctx.alreadyHandled || ctx.focusInDialogOrMenu || ctx.focusInTextOutsideTerminal) {
        return { action: null, swallow: false };
      }
      return { action: "toggleTerminalFocus", swallow: "ifActed" };
    case "closeTerminal":
      return { action: "closeTerminal", swallow: "ifActed" };
    default:
      return { action: id, swallow: true };
  }
}

/// What the sidebar and files shortcuts do to the bot drawer in the Bots view:
/// the sidebar one closes an open bot drawer, then toggles the side panel as
/// always; the files one toggles the bot drawer instead of the files panel
/// while a bot is chosen and the side-panel drawer is closed. Null: nothing
/// happens to the bot drawer.
export function botDrawerShortcut(
  action: "toggleSidebar" | "toggleFilesPanel",
  ctx: { activeView: ViewId; botChosen: boolean; botDrawerOpen: boolean; sideDrawerOpen: boolean },
): "closeBotDrawer" | "toggleBotDrawer" | null {
  if (ctx.activeView !== "bots") return null;
  if (action === "toggleSidebar") return ctx.botDrawerOpen ? "closeBotDrawer" : null;
  return ctx.botChosen && !ctx.sideDrawerOpen ? "toggleBotDrawer" : null;
}

/// Runs `refresh` at most once per 2,000 ms of focus gains.
export function createFocusRefresher(refresh: () => void, now: () => number = () => Date.now()) {
  let last = -Infinity;
  return () => {
    const t = now();
    if (t - last < 2000) return false;
    last = t;
    refresh();
    return true;
  };
}
