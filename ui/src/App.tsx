import { lazy, Suspense } from "react";
import { editorCloseEdits } from "./files/files_store";
import { MainWindow } from "./main_window/MainWindow";
import { chooseRoot, type RootChoice } from "./shell/root";
import { QuitGuard } from "./shell/QuitGuard";
import { windowLabel } from "./shell/window";

// A page window loads only the browser; the main window loads it when a worktree shows.
const BrowserWindow = lazy(() => import("./browser/BrowserWindow").then((m) => ({ default: m.BrowserWindow })));

/// The root of this window: a browser window's root, or the main window with
/// its close-request handler. `startup`: the main window's first reads, when
/// the page's entry has started them.
export function App({ root = chooseRoot(window.location.search, windowLabel()), startup }: { root?: RootChoice; startup?: Promise<unknown> }) {
  if (root.kind === "browser") {
    return (
      <main className="app browser-window" data-page={root.page ?? undefined}>
        <Suspense fallback={null}><BrowserWindow page={root.page} /></Suspense>
      </main>
    );
  }
  return (
    <>
      <MainWindow startup={startup} />
      <QuitGuard editor={editorCloseEdits} />
    </>
  );
}
