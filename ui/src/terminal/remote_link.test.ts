import { describe, expect, it } from "vitest";
import { BACK_NOTICE_MS, isSshWorktree, linkNotice, type LinkSeen } from "./remote_link";

describe("the link notice of an SSH terminal", () => {
  const fresh: LinkSeen = { wasDown: false, backAt: null };

  it("shows nothing while the link stays up", () => {
    expect(linkNotice(fresh, "connected", "Box", 0)).toEqual({ notice: null, seen: fresh });
  });

  it("goes down, reconnects, says it is back for a while, then nothing", () => {
    const down = linkNotice(fresh, "offline", "Box", 0);
    expect(down.notice?.kind).toBe("down");
    const trying = linkNotice(down.seen, "connecting", "Box", 500);
    expect(trying.notice).toEqual({ kind: "reconnecting", text: "Reconnecting to Box…" });
    const back = linkNotice(trying.seen, "connected", "Box", 1000);
    expect(back.notice?.kind).toBe("back");
    expect(linkNotice(back.seen, "connected", "Box", 1000 + BACK_NOTICE_MS - 1).notice?.kind).toBe("back");
    const later = linkNotice(back.seen, "connected", "Box", 1000 + BACK_NOTICE_MS);
    expect(later).toEqual({ notice: null, seen: fresh });
  });

  it("names a host that cannot run the server", () => {
    expect(linkNotice(fresh, "unsupported", "Box", 0).notice).toEqual({
      kind: "down", text: "Box cannot run Tarn Server. The terminal waits there.",
    });
  });

  it("knows SSH worktrees by their prefix", () => {
    expect(isSshWorktree("tarn-ssh://abc")).toBe(true);
    expect(isSshWorktree("/home/me/tarn-ssh://abc")).toBe(false);
  });
});
