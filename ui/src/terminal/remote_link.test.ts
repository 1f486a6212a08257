import { describe, expect, it } from "vitest";
import { BACK_NOTICE_MS, DROPPED_NOTICE_MS, isSshWorktree, linkNotice, NOTHING_SEEN, outputDropped } from "./remote_link";

describe("the link notice of an SSH terminal", () => {
  const fresh = NOTHING_SEEN;

  it("shows nothing while the link stays up", () => {
    expect(linkNotice(fresh, "connected", "Box", 0)).toEqual({ notice: null, seen: fresh });
  });

  it("goes down, reconnects, says it is back for a while, then nothing", () => {
    const down = linkNotice(fresh, "offline", "Box", 0);
    expect(down.notice?.kind).toBe("down");
    const trying = linkNotice(down.seen, "connecting", "Box", 500);
    expect(trying.notice).toEqual({ kind: "reconnecting", text: "Reconnecting to Box…" });
    const back = linkNotice(trying.seen, "connected", "Box", 1000);
    expect(back.notice).toEqual({ kind: "back", text: "The link to Box is back." });
    expect(linkNotice(back.seen, "connected", "Box", 1000 + BACK_NOTICE_MS - 1).notice?.kind).toBe("back");
    const later = linkNotice(back.seen, "connected", "Box", 1000 + BACK_NOTICE_MS);
    expect(later).toEqual({ notice: null, seen: fresh });
  });

  it("says how much older output was dropped instead of being back, and then nothing", () => {
    const down = linkNotice(fresh, "offline", "Box", 0);
    const back = linkNotice(down.seen, "connected", "Box", 1000);
    const dropped = linkNotice(outputDropped(back.seen, 1234567, 1500), "connected", "Box", 1500);
    expect(dropped.notice).toEqual({
      kind: "dropped",
      text: "The link to Box is back. 1,234,567 bytes of older output were dropped on the way from Box; " +
        "the terminal shows the host's copy.",
    });
    const later = linkNotice(dropped.seen, "connected", "Box", 1000 + BACK_NOTICE_MS);
    expect(later.notice?.text).toBe("1,234,567 bytes of older output were dropped on the way from Box; " +
      "the terminal shows the host's copy.");
    expect(linkNotice(later.seen, "connected", "Box", 1500 + DROPPED_NOTICE_MS)).toEqual({ notice: null, seen: fresh });
    // Heard while the pane still saw the link down: said once it sees it back.
    const early = outputDropped(linkNotice(fresh, "connecting", "Box", 0).seen, 10, 0);
    expect(linkNotice(linkNotice(early, "connecting", "Box", 100).seen, "connected", "Box", 200).notice?.kind)
      .toBe("dropped");
    // A cut with the link up, by an unknown amount.
    expect(linkNotice(outputDropped(fresh, null, 0), "connected", "Box", 0).notice).toEqual({
      kind: "dropped", text: "Older output was dropped on the way from Box; the terminal shows the host's copy.",
    });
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
