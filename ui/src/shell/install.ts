// Page start in every window: no web-view context menu, and the shell's
// events and folder picker behind the UI's shell bridge.
import { setShellBridge } from "../lib/shell_bridge";
import { listen } from "./events";
import { pickFolder } from "./window";

export function installShell(): void {
  document.addEventListener("contextmenu", (e) => e.preventDefault());
  setShellBridge({ listen, pickFolder });
}

/// Records (epoch milliseconds) when the frame being prepared now has been
/// drawn, for start-up measurements, with a mark at the commit that prepared it.
export function markFirstContent(): void {
  performance.mark("committed");
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      (window as unknown as { __tarnFirstContentAt?: number }).__tarnFirstContentAt = performance.timeOrigin + performance.now();
    }),
  );
}
