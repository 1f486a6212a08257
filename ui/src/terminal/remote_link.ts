// The link of a terminal that runs on an SSH host: while it is down the
// terminal waits on the host and Tarn attaches again by itself; the pane says
// so, says when the link is back, and says so too when output the host no
// longer kept was dropped and the screen was redrawn from the host's copy,
// until the person closes that notice.
import { useEffect, useState } from "react";
import { commands, events, type ConnectionStatus } from "../ipc/generated";
import { createStore, useStore } from "../lib/store";

export const SSH_WORKTREE_PREFIX = "tarn-ssh://";
/// How long "back" stays on the pane after the link returns.
export const BACK_NOTICE_MS = 4000;
const POLL_MS = 1000;

export function isSshWorktree(path: string): boolean {
  return path.startsWith(SSH_WORKTREE_PREFIX);
}

export type LinkNotice =
  | { kind: "down"; text: string }
  | { kind: "reconnecting"; text: string }
  | { kind: "back"; text: string }
  | { kind: "dropped"; text: string };

export interface LinkSeen {
  /// The link was lost since the pane last saw it connected.
  wasDown: boolean;
  /// When it came back, for the "back" notice.
  backAt: number | null;
}

export const NOTHING_SEEN: LinkSeen = { wasDown: false, backAt: null };

/// That a terminal's screen was redrawn from the host's copy, and how many
/// bytes of older output never came (null: not known).
export interface DroppedOutput {
  bytes: number | null;
}

/// The drops of each terminal not yet closed by the person, by session id:
/// kept apart from the pane, so another tab shown meanwhile loses none.
export const droppedStore = createStore<Record<string, DroppedOutput>>({});

/// Terminal `sessionId` dropped `bytes` more: a notice still open adds them up.
export function noteDropped(sessionId: string, bytes: number | null): void {
  droppedStore.set((all) => {
    const before = all[sessionId];
    const total = before === undefined ? bytes : before.bytes === null || bytes === null ? null : before.bytes + bytes;
    return { ...all, [sessionId]: { bytes: total } };
  });
}

/// The person closed the notice of `sessionId`, or its terminal is gone.
export function dismissDropped(sessionId: string): void {
  droppedStore.set((all) => {
    if (!(sessionId in all)) return all;
    const rest = { ...all };
    delete rest[sessionId];
    return rest;
  });
}

let following: Promise<() => void> | null = null;

/// Starts taking in every terminal's drops, once for the window.
export function followDroppedOutput(): void {
  following ??= events.terminalOutputDropped.listen((dropped) => noteDropped(dropped.id, dropped.bytes)).catch(() => {
    following = null;
    return () => undefined;
  });
}

function droppedText(label: string, bytes: number | null): string {
  const what = bytes === null ? "Older output was" : `${bytes.toLocaleString("en-US")} bytes of older output were`;
  return `${what} dropped on the way from ${label}; the terminal shows what the host kept.`;
}

/// What the pane shows for `status` at `now`, with the terminal's drop not
/// yet closed, and what it remembers for the next poll.
export function linkNotice(seen: LinkSeen, status: ConnectionStatus, label: string, now: number,
  dropped: DroppedOutput | null = null): { notice: LinkNotice | null; seen: LinkSeen } {
  if (status === "connected") {
    const backAt = seen.wasDown ? now : seen.backAt;
    const back = backAt !== null && now - backAt < BACK_NOTICE_MS;
    const lost = dropped ? droppedText(label, dropped.bytes) : null;
    let notice: LinkNotice | null = null;
    if (lost) notice = { kind: "dropped", text: back ? `The link to ${label} is back. ${lost}` : lost };
    else if (back) notice = { kind: "back", text: `The link to ${label} is back.` };
    return { notice, seen: { wasDown: false, backAt: back ? backAt : null } };
  }
  // A drop heard before the next poll sees the link back is said once it does.
  const down = { wasDown: true, backAt: null };
  if (status === "unsupported") {
    return { notice: { kind: "down", text: `${label} cannot run Tarn Server. The terminal waits there.` }, seen: down };
  }
  if (status === "offline") {
    return { notice: { kind: "down", text: `The link to ${label} is down. The terminal keeps running there; Tarn reconnects by itself.` },
      seen: down };
  }
  return { notice: { kind: "reconnecting", text: `Reconnecting to ${label}…` }, seen: down };
}

/// The link notice of terminal `sessionId` in the SSH worktree, polled while
/// the pane shows it; null for a local worktree.
export function useRemoteLink(worktreePath: string, sessionId: string): LinkNotice | null {
  const [link, setLink] = useState<{ seen: LinkSeen; status: ConnectionStatus; label: string; at: number } | null>(null);
  const dropped = useStore(droppedStore)[sessionId] ?? null;
  useEffect(() => {
    setLink(null);
    if (!isSshWorktree(worktreePath)) return;
    const checkoutId = worktreePath.slice(SSH_WORKTREE_PREFIX.length);
    let gone = false;
    let seen: LinkSeen = NOTHING_SEEN;
    let hostId: string | null = null;
    const poll = async () => {
      if (hostId === null) {
        const checkouts = await commands.remoteCheckouts();
        if (checkouts.status === "ok") hostId = checkouts.data.find((c) => c.id === checkoutId)?.hostId ?? null;
      }
      if (hostId === null || gone) return;
      const hosts = await commands.remoteHosts();
      if (gone || hosts.status !== "ok") return;
      const host = hosts.data.find((h) => h.id === hostId);
      if (!host) return;
      const at = Date.now();
      const before = seen;
      seen = linkNotice(seen, host.status, host.label, at).seen;
      setLink({ seen: before, status: host.status, label: host.label, at });
    };
    const timer = window.setInterval(() => void poll().catch(() => undefined), POLL_MS);
    void poll().catch(() => undefined);
    return () => {
      gone = true;
      window.clearInterval(timer);
    };
  }, [worktreePath, sessionId]);
  if (link === null) return null;
  return linkNotice(link.seen, link.status, link.label, link.at, dropped).notice;
}
