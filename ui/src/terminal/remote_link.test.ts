// @vitest-environment node
import { describe, expect, it } from "vitest";
import { BACK_NOTICE_MS, dismissDropped, droppedStore, isSshWorktree, linkNotice, noteDropped, NOTHING_SEEN } from "./remote_link";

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

  it("says how much older output was dropped instead of being back, for as long as it is not closed", () => {
    const down = linkNotice(fresh, "offline", "Box", 0);
    const back = linkNotice(down.seen, "connected", "Box", 1000);
    const dropped = linkNotice(back.seen, "connected", "Box", 1500, { bytes: 1234567 });
    expect(dropped.notice).toEqual({
      kind: "dropped",
      text: "The link to Box is back. 1,234,567 bytes of older output were dropped on the way from Box; " +
        "the terminal shows what the host kept.",
    });
    const later = linkNotice(dropped.seen, "connected", "Box", 1000 + BACK_NOTICE_MS, { bytes: 1234567 });
    expect(later.notice?.text).toBe("1,234,567 bytes of older output were dropped on the way from Box; " +
      "the terminal shows what the host kept.");
    const hourLater = 1000 + 3_600_000;
    expect(linkNotice(later.seen, "connected", "Box", hourLater, { bytes: 1234567 }).notice).toEqual(later.notice);
    expect(linkNotice(later.seen, "connected", "Box", hourLater, null)).toEqual({ notice: null, seen: fresh });
    // Heard while the pane still saw the link down: said once it sees it back.
    const early = linkNotice(fresh, "connecting", "Box", 0);
    expect(linkNotice(early.seen, "connecting", "Box", 100, { bytes: 10 }).notice?.kind).toBe("reconnecting");
    expect(linkNotice(early.seen, "connected", "Box", 200, { bytes: 10 }).notice?.kind).toBe("dropped");
    // A cut with the link up, by an unknown amount.
    expect(linkNotice(fresh, "connected", "Box", 0, { bytes: null }).notice).toEqual({
      kind: "dropped", text: "Older output was dropped on the way from Box; the terminal shows what the host kept.",
    });
  });

  it("keeps each terminal's drops, added up, until the person closes them", () => {
    noteDropped("a", 1000);
    noteDropped("a", 234);
    noteDropped("b", null);
    noteDropped("b", 5);
    expect(droppedStore.get()).toEqual({ a: { bytes: 1234 }, b: { bytes: null } });
    dismissDropped("a");
    expect(droppedStore.get()).toEqual({ b: { bytes: null } });
    dismissDropped("b");
    dismissDropped("b");
    expect(droppedStore.get()).toEqual({});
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
