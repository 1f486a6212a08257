// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { createAcker, createSliceSender, exitMessage, inputSlices } from "./host_terminal";

describe("host terminal pane", () => {
  it("slices input by UTF-8 bytes without splitting a character", () => {
    expect(inputSlices("abcdef", 4)).toEqual(["abcd", "ef"]);
    // "é" is two bytes: it moves whole to the next slice.
    expect(inputSlices("abcé", 4)).toEqual(["abc", "é"]);
    expect(inputSlices("", 4)).toEqual([]);
    expect(inputSlices("x".repeat(65537)).map((s) => s.length)).toEqual([65536, 1]);
  });

  it("keeps one acknowledgement in flight and sends the highest drawn after it", async () => {
    const sent: number[] = [];
    let release: () => void = () => {};
    const acker = createAcker((seq) => {
      sent.push(seq);
      return new Promise<void>((resolve) => { release = resolve; });
    });
    acker.drew(1);
    acker.drew(2);
    acker.drew(3);
    expect(sent).toEqual([1]);
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([1, 3]);
    release();
    await new Promise((r) => setTimeout(r, 0));
    acker.drew(2);
    expect(sent).toEqual([1, 3]);
  });

  it("types slices one call at a time, in order", async () => {
    const calls: string[] = [];
    let open = 0;
    let most = 0;
    const sender = createSliceSender(async (text) => {
      open += 1;
      most = Math.max(most, open);
      calls.push(text);
      await new Promise((r) => setTimeout(r, 0));
      open -= 1;
    }, () => undefined);
    sender.type("a".repeat(65536) + "b");
    sender.type("c");
    await vi.waitFor(() => expect(calls.map((c) => c.length)).toEqual([65536, 1, 1]));
    expect(calls[2]).toBe("c");
    expect(most).toBe(1);
  });

  it("says how the ssh transport ended", () => {
    expect(exitMessage(0, false)).toBeNull();
    expect(exitMessage(255, true)).toBeNull();
    expect(exitMessage(255, false)).toBe("The SSH transport exited with code 255. Check the terminal output before reconnecting.");
    expect(exitMessage(null, false)).toBe("The SSH transport ended. Check the terminal output before reconnecting.");
  });
});
