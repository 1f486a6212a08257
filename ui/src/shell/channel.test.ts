import { afterEach, describe, expect, it, vi } from "vitest";
import { openChannel } from "./channel";

// A page-side stand-in for the shell's two handlers: channel.open answers an
// id, each poll takes the next scripted answer (then waits forever).
function installShell(answers: Array<{ kind: string; batch?: number; data?: string }>) {
  const pending = [...answers];
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      tarnShell: { postMessage: async () => ({ ok: true, json: "7" }) },
      tarnChannel: {
        postMessage: () => {
          const next = pending.shift();
          return next ? Promise.resolve({ batch: 0, data: "", ...next }) : new Promise(() => {});
        },
      },
    },
  };
}

function batch(messages: number[][]): string {
  const bytes: number[] = [];
  for (const m of messages) bytes.push(m.length, 0, 0, 0, ...m);
  return btoa(String.fromCharCode(...bytes));
}

afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
});

// The channel schedules no timers: once one task turn has passed, every answer
// in flight has run, so what has not happened by then does not happen.
const drained = () => new Promise((r) => setTimeout(r, 0));

describe("openChannel", () => {
  it("delivers batches in number order and tells when the backend ends it", async () => {
    installShell([
      { kind: "data", batch: 1, data: batch([[3]]) },
      { kind: "data", batch: 0, data: batch([[1], [2]]) },
      { kind: "closed" },
      { kind: "closed" },
      { kind: "closed" },
    ]);
    const got: number[] = [];
    const ended = vi.fn();
    const channel = await openChannel((m) => got.push(m[0]), ended);
    expect(channel.token).toBe("__CHANNEL__:7");
    await vi.waitFor(() => expect(ended).toHaveBeenCalledTimes(1));
    expect(got).toEqual([1, 2, 3]);
  });

  it("does not report its own close as an ending", async () => {
    // Parked polls are answered "closed" by the backend once we close.
    const parked: Array<(answer: unknown) => void> = [];
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: {
        tarnShell: { postMessage: async () => ({ ok: true, json: "7" }) },
        tarnChannel: { postMessage: () => new Promise((resolve) => parked.push(resolve)) },
      },
    };
    const ended = vi.fn();
    const channel = await openChannel(() => {}, ended);
    channel.close();
    for (const answer of parked) answer({ kind: "closed", batch: 0, data: "" });
    await drained();
    expect(parked.length).toBe(3);
    expect(ended).not.toHaveBeenCalled();
  });

  it("asks for no more while the receiver holds it back", async () => {
    const parked: Array<(answer: unknown) => void> = [];
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: {
        tarnShell: { postMessage: async () => ({ ok: true, json: "7" }) },
        tarnChannel: { postMessage: () => new Promise((resolve) => parked.push(resolve)) },
      },
    };
    let free: (() => void) | null = null;
    let behind = false;
    await openChannel(() => (behind = true), undefined, () =>
      behind ? new Promise<void>((wake) => (free = wake)) : undefined);
    expect(parked.length).toBe(3);
    for (const reply of parked.splice(0)) reply({ kind: "data", batch: 0, data: batch([[1]]) });
    await drained();
    expect(parked.length).toBe(0);
    behind = false;
    free!();
    await vi.waitFor(() => expect(parked.length).toBeGreaterThan(0));
  });

  it("rests without polls once they are answered empty, until the backend pushes an answer", async () => {
    const parked: Array<(answer: unknown) => void> = [];
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: {
        tarnShell: { postMessage: async () => ({ ok: true, json: "7" }) },
        tarnChannel: { postMessage: () => new Promise((resolve) => parked.push(resolve)) },
      },
    };
    const push = (answer: unknown) =>
      (window as unknown as { __tarnShell: { channelPush: (id: number, a: unknown) => void } }).__tarnShell
        .channelPush(7, answer);
    const answerAll = async (answer: unknown) => {
      const now = parked.splice(0);
      for (const reply of now) reply(answer);
      await drained();
      return now.length;
    };
    const got: number[] = [];
    const ended = vi.fn();
    await openChannel((m) => got.push(m[0]), ended);
    expect(await answerAll({ kind: "idle", batch: 0, data: "" })).toBe(3);
    expect(parked.length).toBe(0);
    push({ kind: "data", batch: 0, data: batch([[5]]) });
    await drained();
    expect(got).toEqual([5]);
    expect(parked.length).toBe(3);
    await answerAll({ kind: "data", batch: 1, data: batch([[6]]) });
    expect(got).toEqual([5, 6]);

    // A push that overtakes a poll's empty answer keeps that poll going.
    const first = parked.splice(0, 1);
    push({ kind: "data", batch: 2, data: batch([[7]]) });
    first[0]({ kind: "idle", batch: 0, data: "" });
    await drained();
    expect(got).toEqual([5, 6, 7]);
    expect(parked.length).toBe(3);

    // The polls that were out during that push ask once more before resting.
    await answerAll({ kind: "idle", batch: 0, data: "" });
    expect(parked.length).toBe(2);
    await answerAll({ kind: "idle", batch: 0, data: "" });
    expect(parked.length).toBe(0);

    // Ended by the backend while resting: told by push, reported once.
    push({ kind: "closed", batch: 0, data: "" });
    await vi.waitFor(() => expect(ended).toHaveBeenCalledTimes(1));
    push({ kind: "data", batch: 3, data: batch([[8]]) });
    await drained();
    expect(got).toEqual([5, 6, 7]);
  });
});
