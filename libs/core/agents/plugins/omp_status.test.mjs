// Runs under `node --test` against the extension text Tarn writes, compiled
// to JavaScript (its path in TARN_PLUGIN), with a recording relay at
// TARN_RELAY_LOG.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

const extension = await import(pathToFileURL(process.env.TARN_PLUGIN).href);

test("events go one at a time, those that wait collapse into the newest, and a failed send is sent again", async () => {
  process.env.TARN_SESSION_ID = "term-1";
  const sent = [];
  const waits = [];
  let failures = 1;
  let forwarder;
  forwarder = extension.createForwarder(
    async (name) => {
      sent.push(name);
      if (name === "agent_start") {
        forwarder.forward("tool_call");
        forwarder.forward("tool_approval_requested");
      }
      return name !== "tool_approval_requested" || failures-- <= 0;
    },
    async (ms) => void waits.push(ms),
  );
  forwarder.forward("agent_start");
  await forwarder.settled();
  assert.deepEqual(sent, ["agent_start", "tool_approval_requested", "tool_approval_requested"]);
  assert.deepEqual(waits, [250]);
  delete process.env.TARN_SESSION_ID;
  forwarder.forward("agent_end");
  await forwarder.settled();
  assert.equal(sent.length, 3, "outside a Tarn terminal nothing is sent");
});

test("the extension runs the relay with the event for each forwarded name", async () => {
  process.env.TARN_SESSION_ID = "term-1";
  const handlers = new Map();
  extension.default({ on: (name, handler) => handlers.set(name, handler) });
  assert.equal(handlers.size, 10);
  handlers.get("agent_start")();
  let text = "";
  for (let i = 0; i < 200 && !text.includes("}"); i++) {
    await new Promise((r) => setTimeout(r, 25));
    try {
      text = readFileSync(process.env.TARN_RELAY_LOG, "utf8");
    } catch {}
  }
  const [args, payload] = text.split("\n");
  assert.equal(args, "--agent-hook omp");
  assert.deepEqual(JSON.parse(payload), { hook_event_name: "agent_start" });
  delete process.env.TARN_SESSION_ID;
});
