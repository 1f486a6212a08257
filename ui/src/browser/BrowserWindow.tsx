// The root of a page window: the browser view of its one page, following the
// browser's events itself (the main window's frame is not here).
import { useEffect } from "react";
import { shell, type Unlisten } from "../lib/shell_bridge";
import { useStore } from "../lib/store";
import { eventHandlers } from "../main_window/event_handlers";
import { useFirstContent } from "../shell/first_content";
import { Toasts } from "../toasts/Toasts";
import { BrowserView } from "./BrowserView";
import { browserStore, loadBrowser, setWindowPage } from "./browser_store";

const EVENTS = [
  "browser-state-changed", "browser-pages-changed", "browser-thumbnail-changed", "browser-control-changed",
  "browser-agent-activity", "browser-agent-released",
] as const;

export function BrowserWindow({ page }: { page: number | null }) {
  const { state } = useStore(browserStore);
  useEffect(() => {
    setWindowPage(page);
    let gone = false;
    const unlisteners: Unlisten[] = [];
    for (const name of EVENTS) {
      shell.listen(name, (p) => eventHandlers[name]?.(p)).then((u) => (gone ? u() : unlisteners.push(u)), () => undefined);
    }
    void loadBrowser();
    return () => {
      gone = true;
      unlisteners.forEach((u) => u());
    };
  }, [page]);
  useFirstContent(state !== null);
  return (
    <>
      <BrowserView windowPage={page ?? undefined} />
      <Toasts />
    </>
  );
}
