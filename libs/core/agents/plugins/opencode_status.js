// Installed by Tarn: OpenCode status plugin.
// Repair Tarn integration to regenerate this file.
import { spawn } from "node:child_process";

const relay = "__TARN_RELAY_PATH__";

const WORKING = new Set(["busy", "retry", "pending", "running", "working", "streaming", "active"]);
const validId = (id) => typeof id === "string" && /^[A-Za-z0-9_-]{1,128}$/.test(id);

function sendToRelay(payload) {
  return new Promise((resolve) => {
    let failed = false;
    let child;
    try {
      child = spawn(relay, ["--agent-hook", "opencode"], { stdio: ["pipe", "ignore", "ignore"] });
    } catch {
      resolve(false);
      return;
    }
    child.on("error", () => resolve(false));
    child.on("close", (code) => resolve(code === 0 && !failed));
    child.stdin.on("error", () => {
      failed = true;
    });
    child.stdin.end(payload);
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref?.());

// One relay at a time, or working and idle could arrive in the wrong order;
// states reported meanwhile collapse into the newest, so an outage builds no
// queue. A failed send is tried again after a pause that grows to 10 s, with
// the newest state at that time.
export function createReporter(send = sendToRelay, wait = pause) {
  let wanted = null;
  let delivered = null;
  let draining = false;
  async function drain() {
    draining = true;
    let failures = 0;
    try {
      while (wanted !== null && wanted !== delivered) {
        const payload = wanted;
        if (await send(payload)) {
          delivered = payload;
          failures = 0;
        } else {
          failures += 1;
          await wait(Math.min(250 * 2 ** (failures - 1), 10000));
        }
      }
    } finally {
      draining = false;
    }
  }
  const reporter = (state, sessionID) => {
    const properties = { state };
    if (validId(sessionID)) properties.sessionID = sessionID;
    wanted = JSON.stringify({ type: "tarn.session.status", properties });
    if (!draining && wanted !== delivered) reporter.idle = drain();
  };
  reporter.idle = Promise.resolve();
  return reporter;
}

const COUNTED = new Set([
  "session.created",
  "session.status",
  "session.idle",
  "session.deleted",
  "session.error",
  "permission.asked",
  "permission.replied",
]);

function withTimeout(promise, ms) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve(undefined), ms).unref?.())]);
}

export function createServerListener(client, report) {
  const parents = new Map();
  const activity = new Map();
  const requests = new Map();
  const canonical = new Set();
  const failed = new Set();
  let owner = null;
  let chain = Promise.resolve();

  async function parentOf(id, info) {
    if (parents.has(id)) return parents.get(id);
    let parent = null;
    if (info && info.id === id) {
      parent = validId(info.parentID) ? info.parentID : null;
    } else {
      try {
        const answer = await withTimeout(client?.session?.get?.({ path: { id } }), 1500);
        const data = answer?.data ?? answer;
        if (data && data.id === id) parent = validId(data.parentID) ? data.parentID : null;
      } catch {}
    }
    parents.set(id, parent);
    return parent;
  }

  function rootOf(id) {
    const seen = new Set();
    let current = id;
    while (true) {
      if (seen.has(current)) return null;
      seen.add(current);
      const parent = parents.get(current);
      if (!parent) return current;
      current = parent;
    }
  }

  function publish() {
    if (!owner) return;
    const tree = [...activity.keys(), ...requests.keys()].filter((id) => rootOf(id) === owner);
    for (const [, session] of requests) if (rootOf(session) === owner) return report("needsYou", owner);
    if (tree.some((id) => activity.get(id) === "working")) return report("working", owner);
    if (activity.get(owner) === "idle") return report(failed.has(owner) ? "ready" : "finished", owner);
    report(activity.get(owner) === "new" ? "ready" : "unknown", owner);
  }

  async function handle(event) {
    if (!event || !COUNTED.has(event.type)) return;
    const props = event.properties ?? {};
    const info = props.info;
    const id = props.sessionID ?? info?.id;
    if (!validId(id)) return;
    await parentOf(id, info);
    const root = rootOf(id);
    if (!root) return;
    if (!owner) {
      if ((event.type === "session.created" || event.type === "session.status") && root === id) owner = id;
      else return;
    }
    if (root !== owner) return;
    switch (event.type) {
      case "session.created":
        if (!activity.has(id)) activity.set(id, "new");
        break;
      case "session.status": {
        const status = props.status?.type ?? props.status;
        if (status === "idle") {
          canonical.add(id);
          activity.set(id, "idle");
        } else if (WORKING.has(status)) {
          if (activity.get(id) !== "working") failed.delete(id);
          activity.set(id, "working");
        }
        break;
      }
      case "session.idle":
        if (!canonical.has(id)) activity.set(id, "idle");
        break;
      case "permission.asked":
        if (validId(props.id)) requests.set(props.id, id);
        break;
      case "permission.replied":
        if (requests.get(props.requestID) === id) requests.delete(props.requestID);
        break;
      case "session.error":
        failed.add(id);
        break;
      case "session.deleted":
        for (const [request, session] of requests) if (session === id) requests.delete(request);
        parents.delete(id);
        activity.delete(id);
        canonical.delete(id);
        failed.delete(id);
        if (owner === id) {
          owner = null;
          report("unknown");
          return;
        }
        break;
    }
    publish();
  }

  return (event) => {
    chain = chain.then(() => handle(event)).catch(() => {});
    return chain;
  };
}

export function startTuiWatcher(api, report) {
  if (String(api?.app?.version ?? "").startsWith("1.")) return () => {};
  const route = api?.route;
  const store = api?.state?.session;
  const listen = api?.event?.on;
  if (typeof route?.current !== "function" && route?.current === undefined) return () => {};
  if (typeof listen !== "function" || !store) return () => {};
  for (const op of ["status", "root", "family", "get"]) if (typeof store[op] !== "function") return () => {};
  let owner = null;
  let active = false;
  let failedTurn = false;
  const publish = (event) => {
    try {
      const current = typeof route.current === "function" ? route.current() : route.current;
      const selected = current?.type === "session" ? current.sessionID : undefined;
      if (!validId(selected) || !store.get(selected)) return report("unknown");
      // A conversation the store has no root for yet is its own when it has no parent.
      const root = store.root(selected) ?? (store.get(selected).parentID ? undefined : selected);
      if (root !== selected) return report("unknown");
      if (root !== owner) {
        if (owner && active && store.family(owner).some((id) => store.status(id)?.type !== "idle"))
          return report("unknown");
        owner = root;
        active = false;
        failedTurn = false;
      }
      const sessionID = event?.properties?.sessionID;
      if (sessionID === root) {
        if (event.type === "session.execution.started") {
          active = true;
          failedTurn = false;
        } else if (event.type === "session.execution.failed" || event.type === "session.execution.interrupted") {
          failedTurn = true;
        }
      }
      const family = store.family(root);
      if (family.some((id) => store.permission?.(id)?.length || store.form?.(id)?.length)) {
        active = true;
        return report("needsYou", root);
      }
      // A session without a status may be reconnecting: not proof that it ended.
      const statuses = family.map((id) => store.status(id)?.type);
      if (statuses.some((s) => WORKING.has(s))) {
        active = true;
        return report("working", root);
      }
      if (statuses.some((s) => s !== "idle")) return report("unknown", root);
      report(active && !failedTurn ? "finished" : "ready", root);
    } catch {
      report("unknown");
    }
  };
  const stop = listen((event) => publish(event));
  const timer = setInterval(() => publish(), 250);
  timer.unref?.();
  publish();
  return () => {
    clearInterval(timer);
    if (typeof stop === "function") stop();
  };
}

export default {
  id: "tarn.agent-status",
  server: async (ctx) => {
    if (!process.env.TARN_SESSION_ID) return {};
    const listener = createServerListener(ctx?.client, createReporter());
    return {
      event: async ({ event }) => {
        await listener(event);
      },
    };
  },
  setup: (api) => {
    if (!process.env.TARN_SESSION_ID) return undefined;
    return startTuiWatcher(api, createReporter());
  },
};
