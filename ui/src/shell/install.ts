// Page start in every window: no web-view context menu, and the shell's
// events and folder picker behind the UI's shell bridge.
import { setShellBridge } from "../lib/shell_bridge";
import { listen } from "./events";
import { pickFolder } from "./window";

export function installShell(): void {
  document.addEventListener("contextmenu", (e) => e.preventDefault());
  setShellBridge({ listen, pickFolder });
}

/// Records when the first frame was painted (epoch milliseconds) for start-up measurements.
export function markFirstFrame(): void {
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      (window as unknown as { __tarnFirstFrameAt?: number }).__tarnFirstFrameAt = performance.timeOrigin + performance.now();
    }),
  );
}
