// What the terminal settings decide about a tab: closing it when its program
// ends, asking before closing it, and which tab the close shortcut takes.
import type { TerminalConfig as Settings } from "../ipc/generated";
import type { TerminalInfo } from "./terminal_api";

type TerminalConfig = Settings | undefined;

/// A tab whose program has just ended closes by itself only when asked to.
export function closesOnExit(config: TerminalConfig): boolean {
  return config?.closeOnExit ?? false;
}

/// A tab whose process is alive, an idle shell included, asks first.
export function asksBeforeClosing(config: TerminalConfig, session: TerminalInfo): boolean {
  return (config?.confirmClose ?? false) && session.running;
}

/// The close shortcut takes the shown tab only when it runs an agent.
export function closableByShortcut(session: TerminalInfo | undefined): session is TerminalInfo {
  return session !== undefined && session.running && session.harness !== null;
}

/// Ids of the sessions that were running in `before` and have ended in `after`.
export function justEnded(before: TerminalInfo[], after: TerminalInfo[]): string[] {
  const wasRunning = new Set(before.filter((s) => s.running).map((s) => s.id));
  return after.filter((s) => !s.running && wasRunning.has(s.id)).map((s) => s.id);
}
