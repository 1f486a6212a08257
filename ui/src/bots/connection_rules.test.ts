import { afterEach, describe, expect, it } from "vitest";
import type { ConnectionView } from "../ipc/generated";
import {
  checkedOrigin, connectionHint, connectionTitle, ORIGIN_KEY, publicUrl, sameConnections, savedOrigin, statusActive, statusText,
} from "./connection_rules";

const ID = "0123456789abcdef0123456789abcdef";
const LOCAL = `http://127.0.0.1:47180/hooks/${ID}`;
const view = (extra: Partial<ConnectionView> = {}): ConnectionView => ({
  id: ID, relay: "", url: LOCAL, localUrl: LOCAL, kind: "generic", signingVersion: 2, repo: "", enabled: false, tested: false, recent: [], ...extra,
});

afterEach(() => localStorage.clear());

describe("the public origin check", () => {
  it.each<[string, string | null]>([
    ["", ""],
    ["   ", ""],
    ["https://hooks.example.com", "https://hooks.example.com"],
    ["  https://Hooks.Example.com/  ", "https://hooks.example.com"],
    ["https://hooks.example.com:8443", "https://hooks.example.com:8443"],
    ["https://hooks.example.com:443/", "https://hooks.example.com"],
    ["http://hooks.example.com", null],
    ["https://hooks.example.com/in", null],
    ["https://hooks.example.com/hooks/", null],
    ["https://user@hooks.example.com", null],
    ["https://user:pw@hooks.example.com", null],
    ["https://hooks.example.com/?a=1", null],
    ["https://hooks.example.com?", null],
    ["https://hooks.example.com/#top", null],
    ["https://hooks.example.com#", null],
    ["hooks.example.com", null],
    ["ftp://hooks.example.com", null],
    ["https://", null],
  ])("%j gives %j", (raw, expected) => {
    expect(checkedOrigin(raw)).toBe(expected);
  });

  it("reads a stored text that is no origin as none", () => {
    localStorage.setItem(ORIGIN_KEY, "https://hooks.example.com/path");
    expect(savedOrigin()).toBe("");
    localStorage.setItem(ORIGIN_KEY, "https://hooks.example.com");
    expect(savedOrigin()).toBe("https://hooks.example.com");
  });
});

describe("what a connection shows", () => {
  it.each<[string, Partial<ConnectionView>, string, string, boolean]>([
    ["new", {}, "Needs test", "Send a local test before enabling this webhook.", false],
    ["tested", { tested: true }, "Paused", "Test passed. Finish setup with the sender, then enable delivery. Events sent while paused are ignored.", false],
    ["paused after events", { tested: true, recent: [{ id: 1, at: 1, kind: "received", runId: null }] }, "Paused",
      "No new events are delivered while paused.", false],
    ["enabled", { tested: true, enabled: true }, "Active", "Events appear in Activity.", true],
    ["shared", { shared: true }, "Needs test", "This webhook is shared. Its owner must enable delivery before this bot can receive events.", false],
    ["shared and enabled", { shared: true, enabled: true, tested: true }, "Active",
      "This webhook is shared. Configure which events wake this bot in Triggers.", true],
    ["without its grant", { kind: "githubEvents", repo: "octo/site", enabled: true, needsRepositoryAccess: true }, "Access removed",
      "This webhook cannot start this bot without its original repository grant.", false],
    ["of the former relay", { localUrl: undefined, enabled: true, relay: "r1" }, "Needs reconfiguration",
      "This webhook used the former relay, which Tarn no longer contacts, so it cannot receive events. Remove it, create a new local webhook, and update the sender with the new URL and secret.", false],
    ["marked for reconfiguration", { needsReconfiguration: true, tested: true }, "Needs reconfiguration",
      "This webhook used the former relay, which Tarn no longer contacts, so it cannot receive events. Remove it, create a new local webhook, and update the sender with the new URL and secret.", false],
  ])("%s", (_, extra, status, hint, active) => {
    const c = view(extra);
    expect([statusText(c), connectionHint(c), statusActive(c)]).toEqual([status, hint, active]);
  });

  it.each<[Partial<ConnectionView>, string]>([
    [{ kind: "githubEvents", repo: "octo/site" }, "octo/site · GitHub events"],
    [{ kind: "github", repo: "octo/site" }, "octo/site"],
    [{ kind: "github" }, "GitHub"],
    [{}, "Local webhook"],
    [{ localUrl: undefined }, "Signed webhook"],
    [{ localUrl: undefined, repo: "acme/old" }, "acme/old"],
  ])("%j is titled %j", (extra, title) => {
    expect(connectionTitle(view(extra))).toBe(title);
  });

  it("builds the public URL from the saved origin, else shows the connection's own", () => {
    const own = view({ url: `https://own.example.com/hooks/${ID}` });
    expect(publicUrl(own, "https://hooks.example.com")).toBe(`https://hooks.example.com/hooks/${ID}`);
    expect(publicUrl(own, "")).toBe(`https://own.example.com/hooks/${ID}`);
    expect(publicUrl(view({ localUrl: undefined, url: "https://relay.example/r/1" }), "https://hooks.example.com")).toBe("https://relay.example/r/1");
  });

  it("tells two lists apart by any shown member, a delivery's run included", () => {
    const withRun = (runId: string | null) => [view({ recent: [{ id: 1, at: 5, kind: "received", runId }] })];
    expect(sameConnections(withRun("7"), withRun("7"))).toBe(true);
    expect(sameConnections(withRun("7"), withRun("8"))).toBe(false);
    expect(sameConnections(withRun(null), withRun("8"))).toBe(false);
    expect(sameConnections([view()], [view({ shared: true })])).toBe(false);
    expect(sameConnections([view()], [view(), view()])).toBe(false);
  });
});
