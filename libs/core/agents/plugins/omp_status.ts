// Installed by Tarn: omp status extension.
// Rewritten when Tarn's settings reconnect the agent; editing it by hand is undone that way.
import { spawn } from "node:child_process";

const RELAY = "__TARN_RELAY_PATH__";
const HARNESS = "omp";
const FORWARDED = __TARN_FORWARDED__;

function forward(name: string): void {
  if (!process.env.TARN_SESSION_ID) return;
  try {
    const child = spawn(RELAY, ["--agent-hook", HARNESS], { stdio: ["pipe", "ignore", "ignore"] });
    child.on("error", () => {});
    child.stdin.on("error", () => {});
    child.stdin.end(JSON.stringify({ hook_event_name: name }));
  } catch {
    // A status report must never break the agent.
  }
}

export default function (pi: { on(event: string, handler: () => void): void }): void {
  for (const name of FORWARDED) pi.on(name, () => forward(name));
}
