import { afterEach, describe, expect, it } from "vitest";
import { splitBatch } from "./channel";
import { listen } from "./events";

type Call = { op: string; args: Record<string, unknown> };

function installShell(refuse: (call: Call) => boolean = () => false): Call[] {
  const calls: Call[] = [];
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      tarnShell: {
        postMessage: async (call: Call) => {
          calls.push(call);
          return refuse(call) ? { ok: false, json: JSON.stringify(`${call.op} not allowed`) } : { ok: true, json: "null" };
        },
      },
    },
  };
  return calls;
}

const deliver = (name: string, payload: unknown) =>
  (window as unknown as { __tarnShell: { deliverEvent(n: string, p: string): void } }).__tarnShell.deliverEvent(
    name,
    JSON.stringify(payload),
  );

afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe("listen", () => {
  it("tells the shell once per name and stops after the last unlisten", async () => {
    const calls = installShell();
    const seen: unknown[] = [];
    const a = await listen("team-changed", (p) => seen.push(["a", p]));
    const b = await listen("team-changed", (p) => seen.push(["b", p]));
    deliver("team-changed", {});
    deliver("terminal-exit", { id: "x" });
    a();
    a();
    deliver("team-changed", { n: 1 });
    b();
    deliver("team-changed", { n: 2 });
    expect(seen).toEqual([["a", {}], ["b", {}], ["b", { n: 1 }]]);
    expect(calls.map((c) => [c.op, c.args.event])).toEqual([
      ["event.listen", "team-changed"],
      ["event.unlisten", "team-changed"],
    ]);
  });

  it("rejects when the shell refuses, leaving no handler behind", async () => {
    installShell((call) => call.op === "event.listen");
    const seen: unknown[] = [];
    await expect(listen("config-changed", (p) => seen.push(p))).rejects.toBe("event.listen not allowed");
    deliver("config-changed", {});
    expect(seen).toEqual([]);
  });
});

describe("splitBatch", () => {
  it("splits length-prefixed messages", () => {
    const bytes = new Uint8Array([2, 0, 0, 0, 7, 8, 0, 0, 0, 0, 1, 0, 0, 0, 9]);
    expect(splitBatch(bytes).map((m) => [...m])).toEqual([[7, 8], [], [9]]);
  });
});
