// The connections cache against a backend whose list answers the test holds
// back and lets go, on fake time: what a change event, an action's answer and
// a failed read do to what views see.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConnectionView } from "../ipc/generated";
import { setInvoke } from "../ipc/invoke";
import { connectionsState, setConnections, subscribeConnections } from "./connections_store";

interface Pending {
  bot: string;
  answer: (list: ConnectionView[]) => void;
  fail: (message: string) => void;
}

let pending: Pending[];
let reads: string[];
const releases: (() => void)[] = [];

const view = (id: string, extra: Partial<ConnectionView> = {}): ConnectionView => ({
  id, relay: "", url: `http://127.0.0.1:47180/hooks/${id}`, localUrl: `http://127.0.0.1:47180/hooks/${id}`, kind: "generic",
  signingVersion: 2, repo: "", enabled: false, tested: false, recent: [], ...extra,
});
const deliver = (bot: string) =>
  (window as unknown as { __tarnShell: { deliverEvent(n: string, p: string): void } }).__tarnShell.deliverEvent(
    "bot-connections-changed", JSON.stringify({ bot }));
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const watch = (bot: string) => releases.push(subscribeConnections(bot));
/// Answers the oldest open read.
async function answer(list: ConnectionView[] | string) {
  const read = pending.shift()!;
  if (typeof list === "string") read.fail(list);
  else read.answer(list);
  await advance(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  pending = [];
  reads = [];
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { tarnShell: { postMessage: async () => ({ ok: true, json: "null" }) } },
  };
  setInvoke((...[command, args]) => {
    if (command !== "bots_connections" || args.request.action !== "list") return Promise.reject(new Error(`unexpected ${command}`));
    reads.push(args.botId);
    return new Promise((resolve, reject) => {
      pending.push({
        bot: args.botId,
        answer: (connections) => resolve({ connections, signingSecret: null }),
        fail: (message) => reject({ kind: "changeRefused", message }),
      });
    });
  });
});

afterEach(() => {
  while (releases.length) releases.pop()!();
  vi.useRealTimers();
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe("the connections cache", () => {
  it("reads a bot once more, and only once, when a change came during its read", async () => {
    watch("ana");
    await advance(0);
    expect(reads).toEqual(["ana"]);
    expect(connectionsState("ana")).toEqual({ loading: true, unavailable: false });
    deliver("ana");
    deliver("ana");
    await advance(500);
    expect(reads).toHaveLength(1);
    await answer([view("a1")]);
    expect(connectionsState("ana").connections?.map((c) => c.id)).toEqual(["a1"]);
    await advance(100);
    expect(reads).toEqual(["ana", "ana"]);
    await answer([view("a1")]);
    await advance(4000);
    expect(reads).toHaveLength(2);
    // An event for a bot nobody watches reads nothing.
    deliver("ben");
    await advance(1000);
    expect(reads).toHaveLength(2);
  });

  it("drops a read's answer that an action's newer list overtook, then reads again", async () => {
    watch("ana");
    await advance(0);
    await answer([view("a1")]);
    deliver("ana");
    await advance(100);
    expect(reads).toHaveLength(2);
    const fresh = [view("a1", { tested: true }), view("a2")];
    setConnections("ana", fresh);
    await answer([view("a1")]);
    expect(connectionsState("ana").connections).toBe(fresh);
    await advance(100);
    expect(reads).toHaveLength(3);
    await answer([view("a1", { tested: true }), view("a2")]);
    // An equal list leaves the cached one in place.
    expect(connectionsState("ana").connections).toBe(fresh);
  });

  it("takes over a list that changed only in a delivery's run", async () => {
    const delivery = (runId: string | null) => [view("a1", { kind: "github", recent: [{ id: 1, at: 9, kind: "received", runId }] })];
    watch("ana");
    await advance(0);
    await answer(delivery(null));
    deliver("ana");
    await advance(100);
    await answer(delivery("4242"));
    expect(connectionsState("ana").connections![0].recent[0].runId).toBe("4242");
  });

  it("keeps no timer for a list the events keep fresh, retries a failed read every 5 s, and forgets a bot nobody watches", async () => {
    watch("ana");
    await advance(0);
    await answer([view("a1")]);
    // Listening, a good list waits for the next change, however long.
    await advance(10 * 60_000);
    expect(reads).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
    deliver("ana");
    await advance(100);
    expect(reads).toHaveLength(2);
    await answer("Could not read or save bot connections.");
    expect(connectionsState("ana")).toMatchObject({ unavailable: true, loading: false });
    expect(connectionsState("ana").connections?.map((c) => c.id)).toEqual(["a1"]);
    await advance(5_000);
    expect(reads).toHaveLength(3);
    await answer([view("a1"), view("a2")]);
    expect(connectionsState("ana")).toMatchObject({ unavailable: false });
    expect(vi.getTimerCount()).toBe(0);

    releases.pop()!();
    expect(connectionsState("ana")).toEqual({ loading: true, unavailable: false });
    await advance(60_000);
    expect(reads).toHaveLength(3);
  });

  it("reads at once for a bot watched after the watcher is ready, and waits for a hidden page", async () => {
    watch("ana");
    await advance(0);
    await answer([]);
    watch("ben");
    await advance(0);
    expect(reads).toEqual(["ana", "ben"]);
    await answer([view("b1")]);

    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    deliver("ben");
    await advance(60_000);
    expect(reads).toHaveLength(2);
    visibility.mockReturnValue("visible");
    document.dispatchEvent(new Event("visibilitychange"));
    await advance(100);
    expect(reads.slice(2).sort()).toEqual(["ana", "ben"]);
    visibility.mockRestore();
  });
});
