import { afterEach, describe, expect, it } from "vitest";
import { splitBatch } from "./channel";
import { invokeRaw } from "../ipc/transport";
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

describe("listens asked for together", () => {
  it("leave in one call, and each handler has every event the shell sends once it listens", async () => {
    const seen: unknown[] = [];
    const calls: Call[] = [];
    // The shell sends an event of each name the moment it listens, before its answer.
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: {
        tarnShell: {
          postMessage: async (call: Call) => {
            calls.push(call);
            for (const name of call.args.events as string[]) deliver(name, { name });
            return { ok: true, json: "null" };
          },
        },
      },
    };
    const names = ["terminal-exit", "config-changed", "team-changed"];
    const stops = await Promise.all(names.map((n) => listen(n, (p) => seen.push(p))));
    expect(calls).toEqual([{ op: "event.listen", args: { events: names } }]);
    expect(seen).toEqual(names.map((name) => ({ name })));
    deliver("config-changed", { n: 1 });
    expect(seen).toHaveLength(4);
    stops.forEach((stop) => stop());
  });

  it("reach the shell before a command the page sends after them", async () => {
    const order: string[] = [];
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: {
        tarnShell: { postMessage: async (call: Call) => (order.push(`${call.op} ${call.args.event ?? call.args.events}`), { ok: true, json: "null" }) },
        tarnInvoke: { postMessage: async (call: { command: string }) => (order.push(call.command), { ok: true, json: "[]" }) },
      },
    };
    const listening = listen("terminal-created", () => undefined);
    await invokeRaw("list_terminals", {});
    (await listening)();
    expect(order).toEqual(["event.listen terminal-created", "list_terminals", "event.unlisten terminal-created"]);
  });

  it("fail only for the name the shell refuses", async () => {
    const calls = installShell((call) => "events" in call.args || call.args.event === "bad name");
    const seen: unknown[] = [];
    const [good, bad] = await Promise.allSettled([
      listen("team-changed", (p) => seen.push(p)),
      listen("bad name", (p) => seen.push(p)),
    ]);
    expect(good.status).toBe("fulfilled");
    expect(bad).toEqual({ status: "rejected", reason: "event.listen not allowed" });
    expect(calls.slice(1).map((c) => c.args.event)).toEqual(["team-changed", "bad name"]);
    deliver("team-changed", 1);
    deliver("bad name", 2);
    expect(seen).toEqual([1]);
    (good as PromiseFulfilledResult<() => void>).value();
  });
});

describe("splitBatch", () => {
  it("splits length-prefixed messages", () => {
    const bytes = new Uint8Array([2, 0, 0, 0, 7, 8, 0, 0, 0, 0, 1, 0, 0, 0, 9]);
    expect(splitBatch(bytes).map((m) => [...m])).toEqual([[7, 8], [], [9]]);
  });
});
