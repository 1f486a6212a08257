// The link of a terminal that runs on an SSH host: while it is down the
// terminal waits on the host and Tarn attaches again by itself; the pane says
// so, and says when the link is back.
import { useEffect, useState } from "react";
import { commands, type ConnectionStatus } from "../ipc/generated";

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
  | { kind: "back"; text: string };

export interface LinkSeen {
  /// The link was lost since the pane last saw it connected.
  wasDown: boolean;
  /// When it came back, for the "back" notice.
  backAt: number | null;
}

/// What the pane shows for `status` at `now`, and what it remembers for the next poll.
export function linkNotice(seen: LinkSeen, status: ConnectionStatus, label: string, now: number):
  { notice: LinkNotice | null; seen: LinkSeen } {
  if (status === "connected") {
    const backAt = seen.wasDown ? now : seen.backAt;
    const notice = backAt !== null && now - backAt < BACK_NOTICE_MS
      ? { kind: "back" as const, text: `The link to ${label} is back. The terminal caught up with its output.` }
      : null;
    return { notice, seen: { wasDown: false, backAt: notice ? backAt : null } };
  }
  if (status === "unsupported") {
    return { notice: { kind: "down", text: `${label} cannot run Tarn Server. The terminal waits there.` },
      seen: { wasDown: true, backAt: null } };
  }
  if (status === "offline") {
    return { notice: { kind: "down", text: `The link to ${label} is down. The terminal keeps running there; Tarn reconnects by itself.` },
      seen: { wasDown: true, backAt: null } };
  }
  return { notice: { kind: "reconnecting", text: `Reconnecting to ${label}…` }, seen: { wasDown: true, backAt: null } };
}

/// The link notice of the SSH worktree's host, polled while the pane shows it; null for a local worktree.
export function useRemoteLink(worktreePath: string): LinkNotice | null {
  const [notice, setNotice] = useState<LinkNotice | null>(null);
  useEffect(() => {
    setNotice(null);
    if (!isSshWorktree(worktreePath)) return;
    const checkoutId = worktreePath.slice(SSH_WORKTREE_PREFIX.length);
    let gone = false;
    let seen: LinkSeen = { wasDown: false, backAt: null };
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
      const next = linkNotice(seen, host.status, host.label, Date.now());
      seen = next.seen;
      setNotice(next.notice);
    };
    const timer = window.setInterval(() => void poll().catch(() => undefined), POLL_MS);
    void poll().catch(() => undefined);
    return () => {
      gone = true;
      window.clearInterval(timer);
    };
  }, [worktreePath]);
  return notice;
}
