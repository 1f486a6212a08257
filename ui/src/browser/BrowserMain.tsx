// The browser view over the worktree's centre, while it is open. The
// terminals stay mounted under it. A page of another worktree is not shown
// over this one's terminals: selecting that worktree shows it again.
import { useStore } from "../lib/store";
import { workspace } from "../projects/instance";
import { BrowserView } from "./BrowserView";
import { browserStore } from "./browser_store";

export function BrowserMain() {
  const { open, state, pages } = useStore(browserStore);
  const { selectedWorktreePath } = useStore(workspace.store);
  const owner = pages.find((p) => p.id === state?.page)?.owner;
  const elsewhere = owner !== undefined && !(owner.kind === "workspace" && owner.worktreePath === selectedWorktreePath);
  return open && !elsewhere ? <div className="browser-main"><BrowserView /></div> : null;
}
