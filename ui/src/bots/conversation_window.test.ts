// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ChatMessage } from "./bots_api";
import { joinNewest } from "./conversation_window";

const message = (id: string, text = `text ${id}`, extra: Partial<ChatMessage> = {}): ChatMessage =>
  ({ id, author: "bot", text, at: 1, speaker: null, ...extra });

describe("the newest window joined to what is shown", () => {
  it("keeps the shown object of each message read again unchanged and takes the changed and new ones", () => {
    const older = message("o");
    const same = message("a");
    const edited = message("b");
    const stopped = message("c");
    const shown = { messages: [older, same, edited, stopped], olderCursor: "o" };
    const read = [message("a"), message("b", "text b, longer"), message("c", "text c", { stopped: true }), message("d")];
    const joined = joinNewest(shown, { messages: read, olderCursor: "a" });
    expect(joined.messages.map((m) => m.id)).toEqual(["o", "a", "b", "c", "d"]);
    expect(joined.olderCursor).toBe("o");
    expect(joined.messages[0]).toBe(older);
    expect(joined.messages[1]).toBe(same);
    expect(joined.messages.slice(2)).toEqual(read.slice(1));
    expect(joined.messages[2]).not.toBe(edited);
    expect(joined.messages[3]).not.toBe(stopped);
  });

  it("takes the read window with its cursor when it starts where the shown one does, keeping the unchanged objects", () => {
    const kept = message("b");
    const joined = joinNewest({ messages: [kept, message("c")], olderCursor: null },
      { messages: [message("b"), message("c", "text c, longer"), message("d")], olderCursor: "x" });
    expect(joined.messages.map((m) => [m.id, m.text])).toEqual([["b", "text b"], ["c", "text c, longer"], ["d", "text d"]]);
    expect(joined.messages[0]).toBe(kept);
    expect(joined.olderCursor).toBe("x");
  });
});
