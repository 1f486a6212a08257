// Small rules of the settings page that are worth testing on their own.
import type { AppConfig, TerminalConfig } from "../ipc/generated";
import { THEME_ORDER } from "../lib/themes";

/// Where a worktree "my-feature" of "tarn-ide" would go for the typed folder;
/// null when the text is neither absolute nor starts with "~".
export function exampleDestination(text: string, home: string, windows = false): string | null {
  const sep = windows ? "\\" : "/";
  const trimEnd = (s: string) => s.replace(/[\\/]+$/, "");
  if (text === "") return ["…", "tarn-ide-worktrees", "my-feature"].join(sep);
  if (text === "~" || text.startsWith("~/") || text.startsWith("~\\")) {
    const rest = trimEnd(text.slice(2));
    return [trimEnd(home), ...(rest ? [rest] : []), "tarn-ide", "my-feature"].join(sep);
  }
  const absolute = text.startsWith("/") || (windows && (/^[A-Za-z]:[\\/]/.test(text) || text.startsWith("\\\\")));
  if (!absolute) return null;
  return [trimEnd(text) || sep, "tarn-ide", "my-feature"].join(sep).replace(/^\/\//, "/");
}

/// The user's home folder, read off the settings file's path (~/.tarn/config.json).
export function homeFromConfigPath(path: string): string {
  const m = /^(.*)[\\/]\.tarn[\\/]config\.json$/.exec(path);
  return m ? m[1] : "~";
}

export const FONT_CHOICES: { label: string; value: string | null }[] = [
  { label: "JetBrains Mono", value: null },
  { label: "SF Mono (macOS)", value: "SF Mono, Menlo, monospace" },
  { label: "Cascadia Mono (Windows)", value: "Cascadia Mono, Consolas, monospace" },
  { label: "Fira Code", value: "Fira Code, monospace" },
];

export const SCROLLBACK_CHOICES = [1000, 5000, 10000, 50000, 100000];

export function groupNumber(n: number): string {
  return new Intl.NumberFormat(undefined, { useGrouping: true }).format(n);
}

export function themeLabel(id: string | null): string {
  if (id === null) return "Same as the theme";
  return THEME_ORDER.find((t) => t.id === id)?.label ?? id;
}

const APPEARANCE_KEYS = ["fontFamily", "fontSize", "colorScheme", "textColorScheme"] as const;

export function appearanceIsDefault(config: TerminalConfig, defaults: TerminalConfig): boolean {
  return APPEARANCE_KEYS.every((k) => config[k] === defaults[k]);
}

export function restoreAppearance(defaults: TerminalConfig) {
  return (c: AppConfig): AppConfig => {
    for (const k of APPEARANCE_KEYS) (c.terminal as unknown as Record<string, unknown>)[k] = defaults[k];
    return c;
  };
}

export function sitesText(sites: string[]): string {
  return sites.join("\n");
}

export function parseSites(text: string): string[] {
  return text.split("\n").map((s) => s.trim()).filter((s) => s !== "");
}

export function sitesSummary(sites: string[]): string {
  if (sites.length === 0) return "No restrictions";
  return sites.length === 1 ? "1 site" : `${sites.length} sites`;
}

/// "4 GiB" for whole GiB, else "1,536 MiB".
export function memoryLabel(mib: number): string {
  return mib % 1024 === 0 ? `${mib / 1024} GiB` : `${groupNumber(mib)} MiB`;
}

/// The pages' memory ceilings offered, the current and the default among them, smallest first.
export function memoryChoices(current: number, fallback: number): { label: string; value: number }[] {
  const values = [...new Set([512, 1024, 2048, 4096, 8192, 16384, 32768, current, fallback])].sort((a, b) => a - b);
  return values.map((v) => ({ label: v === fallback ? `${memoryLabel(v)} (default)` : memoryLabel(v), value: v }));
}

/// The short value a search result shows for its field, or null.
export function resultValue(target: string, c: AppConfig): string | null {
  const onOff = (b: boolean) => (b ? "On" : "Off");
  switch (target) {
    case "terminal-font-family": return c.terminal.fontFamily ?? "JetBrains Mono";
    case "terminal-font-size": return `${c.terminal.fontSize} px`;
    case "terminal-color-scheme": return themeLabel(c.terminal.colorScheme);
    case "terminal-text-colours": return themeLabel(c.terminal.textColorScheme);
    case "terminal-shell": return c.terminal.shell ? "Custom path…" : "Login shell";
    case "terminal-scrollback": return groupNumber(c.terminal.scrollback);
    case "terminal-copy-on-select": return onOff(c.terminal.copyOnSelect);
    case "terminal-pty-daemon": return onOff(c.terminal.ptyDaemon);
    case "terminal-bell": return c.terminal.bell === "none" ? "Nothing" : "Flash the terminal";
    case "terminal-option-as-meta": return onOff(c.terminal.macOptionIsMeta);
    case "terminal-close-on-exit": return onOff(c.terminal.closeOnExit);
    case "terminal-confirm-close": return onOff(c.terminal.confirmClose);
    case "worktrees-directory": return c.worktrees.directory ? "Custom path" : "Default location";
    case "git-commit-agent": return COMMIT_AGENTS.find((x) => x.value === c.git.commitMessageAgent)?.label ?? null;
    case "git-commit-style": return COMMIT_STYLES.find((x) => x.value === c.git.commitMessageStyle)?.label ?? null;
    case "agents-launch-mode": return c.agents.launchMode === "yolo" ? "YOLO" : "Manual";
    case "orchestration-enabled": return onOff(c.orchestration.enabled);
    case "orchestration-release": return onOff(c.orchestration.releaseFinishedWorkers);
    case "usage-visible": return onOff(c.usage.visible);
    case "usage-show-names": return onOff(c.usage.showNames);
    case "usage-display": return c.usage.display === "used" ? "Used" : "Left";
    case "usage-layout": return c.usage.layout === "compact" ? "Compact" : "Detailed";
    case "usage-warn-at": return `${c.usage.warnAt}%`;
    case "usage-critical-at": return `${c.usage.criticalAt}%`;
    case "bots-chatgpt-enabled": return onOff(c.bots.chatgpt.enabled);
    case "bots-memory-capture": return onOff(c.bots.memory.capture);
    case "bots-decider-enabled": return onOff(c.bots.decider.enabled);
    case "browser-agent-access": return ACCESS_CHOICES.find((x) => x.value === c.browser.agentAccess)?.label ?? null;
    case "browser-allowed-sites": return sitesSummary(c.browser.allowedSites);
    case "browser-memory-limit": return memoryLabel(c.browser.memoryLimitMib);
    case "notifications-done": return onOff(c.notifications.onDone);
    case "notifications-needs-you": return onOff(c.notifications.onNeedsYou);
    case "notifications-update": return onOff(c.notifications.onUpdate);
    case "updates-automatic": return onOff(c.updates.checkAutomatically);
  }
  return null;
}

export const COMMIT_AGENTS = [
  { label: "Automatic", value: "auto" },
  { label: "Claude Code", value: "claude" },
  { label: "Codex", value: "codex" },
  { label: "OpenCode", value: "opencode" },
] as const;

export const COMMIT_STYLES = [
  { label: "Conventional Commits", value: "conventional" },
  { label: "Plain", value: "plain" },
  { label: "Custom", value: "custom" },
] as const;

export const ACCESS_CHOICES = [
  { label: "Full control", value: "full" },
  { label: "Read only", value: "readOnly" },
  { label: "Nothing", value: "off" },
] as const;
