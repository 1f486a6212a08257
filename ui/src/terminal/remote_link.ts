// The link of a terminal that runs on an SSH host: while it is down the
// terminal waits on the host and Tarn attaches again by itself; the pane says
// so, says when the link is back, and says so too when output the host no
// longer kept was dropped and the screen was redrawn from the host's copy.
import { useEffect, useState } from "react";
import { commands, events, type ConnectionStatus } from "../ipc/generated";

export const SSH_WORKTREE_PREFIX = "tarn-ssh://";
/// How long "back" stays on the pane after the link returns.
export const BACK_NOTICE_MS = 4000;
/// How long the pane says that older output was dropped.
export const DROPPED_NOTICE_MS = 15000;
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
  /// When the terminal's screen was last redrawn from the host's copy, and
  /// how many bytes of older output never came (null: not known).
  dropped: { bytes: number | null; at: number } | null;
}

export const NOTHING_SEEN: LinkSeen = { wasDown: false, backAt: null, dropped: null };

/// What the pane remembers once the screen was redrawn from the host's copy at `now`.
export function outputDropped(seen: LinkSeen, bytes: number | null, now: number): LinkSeen {
  return { ...seen, dropped: { bytes, at: now } };
}

function droppedText(label: string, bytes: number | null): string {
  const what = bytes === null ? "Older output was" : `${bytes.toLocaleString("en-US")} bytes of older output were`;
  return `${what} dropped on the way from ${label}; the terminal shows the host's copy.`;
}

/// What the pane shows for `status` at `now`, and what it remembers for the next poll.
export function linkNotice(seen: LinkSeen, status: ConnectionStatus, label: string, now: number):
  { notice: LinkNotice | null; seen: LinkSeen } {
  if (status === "connected") {
    const backAt = seen.wasDown ? now : seen.backAt;
    const back = backAt !== null && now - backAt < BACK_NOTICE_MS;
    const dropped = seen.dropped !== null && now - seen.dropped.at < DROPPED_NOTICE_MS ? seen.dropped : null;
    const lost = dropped ? droppedText(label, dropped.bytes) : null;
    let notice: LinkNotice | null = null;
    if (lost) notice = { kind: "dropped", text: back ? `The link to ${label} is back. ${lost}` : lost };
    else if (back) notice = { kind: "back", text: `The link to ${label} is back.` };
    return { notice, seen: { wasDown: false, backAt: back ? backAt : null, dropped } };
  }
  // A drop can be heard before the next poll sees the link back: it is kept for then.
  const down = { wasDown: true, backAt: null, dropped: seen.dropped };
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
  const [notice, setNotice] = useState<LinkNotice | null>(null);
  useEffect(() => {
    setNotice(null);
    if (!isSshWorktree(worktreePath)) return;
    const checkoutId = worktreePath.slice(SSH_WORKTREE_PREFIX.length);
    let gone = false;
    let seen: LinkSeen = NOTHING_SEEN;
    let hostId: string | null = null;
    let last: { status: ConnectionStatus; label: string } | null = null;
    const show = () => {
      if (gone || last === null) return;
      const next = linkNotice(seen, last.status, last.label, Date.now());
      seen = next.seen;
      setNotice(next.notice);
    };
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
      last = { status: host.status, label: host.label };
      show();
    };
    const stopListening = events.terminalOutputDropped.listen((dropped) => {
      if (dropped.id !== sessionId) return;
      seen = outputDropped(seen, dropped.bytes, Date.now());
      show();
    }).catch(() => () => undefined);
    const timer = window.setInterval(() => void poll().catch(() => undefined), POLL_MS);
    void poll().catch(() => undefined);
    return () => {
      gone = true;
      window.clearInterval(timer);
      void stopListening.then((stop) => stop());
    };
  }, [worktreePath, sessionId]);
  return notice;
}
