// Runs under `node --test` against the plugin text Tarn writes (its path in
// TARN_PLUGIN), with a recording relay at TARN_RELAY_LOG.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

const plugin = await import(pathToFileURL(process.env.TARN_PLUGIN).href);

function recorder() {
  const states = [];
  const report = (state, sessionID) => states.push(sessionID ? `${state}:${sessionID}` : state);
  return { states, report };
}

const created = (id, parentID) => ({ type: "session.created", properties: { info: { id, parentID } } });
const status = (id, type) => ({ type: "session.status", properties: { sessionID: id, status: { type } } });

test("a child's permission makes the owner need you, and only the owner's idle finishes", async () => {
  const { states, report } = recorder();
  const feed = plugin.createServerListener({}, report);
  for (const event of [
    created("root"),
    status("root", "busy"),
    created("child", "root"),
    status("child", "busy"),
    { type: "permission.asked", properties: { sessionID: "child", id: "per_1" } },
    { type: "permission.replied", properties: { sessionID: "child", requestID: "per_1" } },
    status("child", "idle"),
    status("root", "idle"),
    { type: "session.idle", properties: { sessionID: "root" } },
  ])
    await feed(event);
  assert.deepEqual(states, [
    "ready:root", "working:root", "working:root", "working:root", "needsYou:root", "working:root", "working:root",
    "finished:root", "finished:root",
  ]);
});

test("a failed turn ends ready, deleting the owner reports unknown without a session, other roots are ignored", async () => {
  const { states, report } = recorder();
  const feed = plugin.createServerListener({}, report);
  await feed(status("own", "busy"));
  await feed(status("stranger", "busy"));
  await feed({ type: "session.error", properties: { sessionID: "own" } });
  await feed(status("own", "idle"));
  await feed({ type: "session.deleted", properties: { info: { id: "own" } } });
  await feed({ type: "session.status", properties: { sessionID: "bad id!", status: "busy" } });
  assert.deepEqual(states, ["working:own", "working:own", "ready:own", "unknown"]);
});

test("an unseen parent is asked from the client", async () => {
  const { states, report } = recorder();
  const client = { session: { get: async ({ path }) => ({ data: { id: path.id, parentID: path.id === "kid" ? "top" : undefined } }) } };
  const feed = plugin.createServerListener(client, report);
  await feed(status("top", "busy"));
  await feed({ type: "permission.asked", properties: { sessionID: "kid", id: "per_2" } });
  assert.deepEqual(states, ["working:top", "needsYou:top"]);
});

test("the reporter sends only the newest payload and does not repeat a delivered one", async () => {
  const sent = [];
  let release;
  const gate = new Promise((r) => (release = r));
  const report = plugin.createReporter(async (payload) => {
    sent.push(JSON.parse(payload).properties.state);
    await gate;
    return true;
  });
  report("working", "s1");
  report("needsYou", "s1");
  report("finished", "s1");
  release();
  await report.idle;
  report("finished", "s1");
  await report.idle;
  assert.deepEqual(sent, ["working", "finished"]);
});

test("a failed send is sent again after a growing pause, with the newest state by then", async () => {
  const sent = [];
  const waits = [];
  let failures = 2;
  const report = plugin.createReporter(
    async (payload) => {
      sent.push(JSON.parse(payload).properties.state);
      if (sent.length === 1) report("needsYou", "s1");
      return failures-- <= 0;
    },
    async (ms) => void waits.push(ms),
  );
  report("working", "s1");
  await report.idle;
  assert.deepEqual(sent, ["working", "needsYou", "needsYou"]);
  assert.deepEqual(waits, [250, 500]);
  report("needsYou", "s1");
  await report.idle;
  assert.equal(sent.length, 3, "a delivered state is not sent twice");
});

test("the interface watcher does not take a session without a status for idle", () => {
  const { states, report } = recorder();
  const statuses = { top: { type: "idle" }, sub: undefined };
  const api = {
    app: { version: "2.1.0" },
    route: { current: () => ({ type: "session", sessionID: "top" }) },
    event: { on: () => () => {} },
    state: {
      session: {
        status: (id) => statuses[id],
        root: () => "top",
        family: () => ["top", "sub"],
        get: (id) => ({ id }),
      },
    },
  };
  plugin.startTuiWatcher(api, report)();
  statuses.sub = { type: "idle" };
  plugin.startTuiWatcher(api, report)();
  assert.deepEqual(states, ["unknown:top", "ready:top"]);
});

test("the interface watcher takes a conversation without a parent as its own root", () => {
  const cases = [
    { root: "top", info: { id: "top" }, expected: "ready:top" },
    { root: undefined, info: { id: "top" }, expected: "ready:top" },
    { root: undefined, info: { id: "top", parentID: "up" }, expected: "unknown" },
    { root: "up", info: { id: "top", parentID: "up" }, expected: "unknown" },
  ];
  for (const { root, info, expected } of cases) {
    const { states, report } = recorder();
    const api = {
      app: { version: "2.1.0" },
      route: { current: () => ({ type: "session", sessionID: "top" }) },
      event: { on: () => () => {} },
      state: {
        session: {
          status: () => ({ type: "idle" }),
          root: () => root,
          family: () => ["top"],
          get: (id) => (id === "top" ? info : undefined),
        },
      },
    };
    plugin.startTuiWatcher(api, report)();
    assert.deepEqual(states, [expected], JSON.stringify({ root, info }));
  }
});

test("inside a Tarn terminal the plugin runs the relay with the status payload", async () => {
  process.env.TARN_SESSION_ID = "term-1";
  const hooks = await plugin.default.server({ client: {} });
  await hooks.event({ event: status("ses_1", "busy") });
  const log = process.env.TARN_RELAY_LOG;
  let text = "";
  // The recording relay writes its arguments' line before the payload.
  for (let i = 0; i < 200 && !text.includes("}"); i++) {
    await new Promise((r) => setTimeout(r, 25));
    try {
      text = readFileSync(log, "utf8");
    } catch {}
  }
  const [args, payload] = text.split("\n");
  assert.equal(args, "--agent-hook opencode");
  assert.deepEqual(JSON.parse(payload), { type: "tarn.session.status", properties: { state: "working", sessionID: "ses_1" } });
  delete process.env.TARN_SESSION_ID;
  assert.deepEqual(await plugin.default.server({ client: {} }), {});
});
