// First: its mark times the entry chunk's loading apart from its modules' running.
import "./shell/start_mark";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { startWindowReads } from "./main_window/MainWindow";
import { watchPerformanceSwitchWhenOn } from "./performance/performance_switch";
import { runEffectsAfterPaint } from "./shell/effect_timing";
import { onFirstContent } from "./shell/first_content";
import { installShell, markFirstContent } from "./shell/install";
import { chooseRoot } from "./shell/root";
import { windowLabel } from "./shell/window";

runEffectsAfterPaint();
installShell();
onFirstContent(markFirstContent);
const root = chooseRoot(window.location.search, windowLabel());
const draw = (startup?: Promise<unknown>) => createRoot(document.getElementById("root")!).render(<App root={root} startup={startup} />);
if (root.kind === "main") {
  // The main window's reads start before its first render (the entry document
  // has asked already), and its frame draws with its settings and projects,
  // not blank first.
  // Not a top-level await: that makes the whole entry chunk one async body,
  // which the engine runs markedly slower at start.
  const reads = startWindowReads();
  watchPerformanceSwitchWhenOn();
  void reads.frame.then(() => {
    performance.mark("frame");
    draw(reads.all);
  });
} else {
  draw();
}
