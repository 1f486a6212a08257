import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { onFirstContent } from "./shell/first_content";
import { installShell, markFirstContent } from "./shell/install";

installShell();
onFirstContent(markFirstContent);
// The main window starts watching performance.enabled here once performance capture exists.
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
