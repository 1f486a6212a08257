import { createRoot } from "react-dom/client";
import { App } from "./App";
import { runEffectsAfterPaint } from "./shell/effect_timing";
import { onFirstContent } from "./shell/first_content";
import { installShell, markFirstContent } from "./shell/install";

runEffectsAfterPaint();
installShell();
onFirstContent(markFirstContent);
// The main window starts watching performance.enabled here once performance capture exists.
createRoot(document.getElementById("root")!).render(<App />);
