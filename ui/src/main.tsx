import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { installShell, markFirstFrame } from "./shell/install";

installShell();
// The main window starts watching performance.enabled here once performance capture exists.
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
markFirstFrame();
