// Installed by Tarn: omp status extension.
// Rewritten when Tarn's settings reconnect the agent; editing it by hand is undone that way.
import { spawn } from "node:child_process";

const RELAY = "__TARN_RELAY_PATH__";
const HARNESS = "omp";
const FORWARDED = __TARN_FORWARDED__;

function sendToRelay(name: string): Promise<boolean> {
  return new Promise((resolve) => {
    try {
      let failed = false;
      const child = spawn(RELAY, ["--agent-hook", HARNESS], { stdio: ["pipe", "ignore", "ignore"] });
      child.on("error", () => resolve(false));
      child.on("close", (code: number | null) => resolve(code === 0 && !failed));
      child.stdin.on("error", () => {
        failed = true;
      });
      child.stdin.end(JSON.stringify({ hook_event_name: name }));
    } catch {
      // A status report must never break the agent.
      resolve(false);
    }
  });
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms).unref?.());

// One relay at a time, so that events reach Tarn in order; events that come
// meanwhile collapse into the newest, so an outage builds no queue. A failed
// send is tried again after a pause that grows to 10 s, with the newest event
// at that time.
export function createForwarder(send = sendToRelay, wait = pause) {
  let pending: { name: string } | null = null;
  let idle: Promise<void> = Promise.resolve();
  let draining = false;
  async function drain(): Promise<void> {
    draining = true;
    let failures = 0;
    try {
      while (pending !== null) {
        const next = pending;
        if (await send(next.name)) {
          if (pending === next) pending = null;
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
  return {
    forward(name: string): void {
      if (!process.env.TARN_SESSION_ID) return;
      pending = { name };
      if (!draining) idle = drain();
    },
    settled: (): Promise<void> => idle,
  };
}

export default function (pi: { on(event: string, handler: () => void): void }): void {
  const forwarder = createForwarder();
  for (const name of FORWARDED) pi.on(name, () => forwarder.forward(name));
}
