// The Browser section of the right panel: the selected worktree's pages, each
// with its last picture, and what the person can do with them.
import { useEffect, useState } from "react";
import { Plus, X } from "lucide-react";
import { Button, IconButton } from "../components/Button";
import { EmptyState } from "../components/EmptyState";
import { SectionHead } from "../components/SectionHead";
import { useStore } from "../lib/store";
import { workspace } from "../projects/instance";
import type { BrowserPageInfo } from "./browser_api";
import {
  attachPage, browserStore, closePage, detachPage, loadBrowser, newPage, pagesOf, showPage,
} from "./browser_store";
import { RemotePorts } from "../remote/RemotePorts";
import { isSshWorktree } from "../terminal/remote_link";
import { RecordingPanel } from "./RecordingPanel";
import "./browser.css";

function pageName(p: BrowserPageInfo): string {
  return p.title || p.url || "New page";
}

function PageRow({ page, thumbnail, shown }: { page: BrowserPageInfo; thumbnail: string | undefined; shown: boolean }) {
  const name = pageName(page);
  return (
    <li className="browser-page-row" data-page={page.id} aria-current={shown ? "true" : undefined}>
      <Button className="browser-thumb" title={`Show ${name}`} aria-label={`Show ${name}`} onClick={() => void showPage(page.id)}>
        {thumbnail ? <img src={thumbnail} alt="" /> : <span className="browser-thumb-empty" aria-hidden="true" />}
      </Button>
      <div className="browser-page-text">
        <span className="browser-page-title">{name}</span>
        {page.url && page.title && <span className="hint browser-page-url">{page.url}</span>}
        {page.loading && <span className="hint">Loading…</span>}
        {page.holder === "person" && <span className="browser-page-held" data-held>You are using this tab</span>}
        <div className="row">
          {page.detached ? (
            <Button variant="link" onClick={() => void attachPage(page.id)}>Bring back to the main window</Button>
          ) : (
            <Button variant="link" onClick={() => void detachPage(page.id)}>Open in a separate window</Button>
          )}
        </div>
      </div>
      <IconButton className="browser-page-close" icon={X} label={`Close ${name}`} title="Close the page" onClick={() => void closePage(page.id)} />
    </li>
  );
}

export function BrowserPanel() {
  const { selectedWorktreePath: path } = useStore(workspace.store);
  const { pages, thumbnails, state } = useStore(browserStore);
  const [open, setOpen] = useState(true);
  const [creating, setCreating] = useState(false);
  useEffect(() => void loadBrowser(), []);
  if (!path) return null;
  const mine = pagesOf(pages, path);
  const create = async () => {
    setCreating(true);
    setOpen(true);
    await newPage(path);
    setCreating(false);
  };
  return (
    <aside className="browser-panel" aria-label="Browser pages" data-browser-panel>
      <SectionHead title="Browser" open={open} onToggle={() => setOpen(!open)}
        summary={mine.length > 0 && (mine.length === 1 ? "1 page" : `${mine.length} pages`)}>
        <Button variant="quiet" className="browser-new" icon={Plus} disabled={creating} onClick={() => void create()}>
          {creating ? "Opening…" : "New page"}
        </Button>
      </SectionHead>
      {open && (mine.length === 0
        ? <EmptyState text="No pages in this worktree." />
        : (
          <ul className="browser-page-list">
            {mine.map((p) => <PageRow key={p.id} page={p} thumbnail={thumbnails[p.id]} shown={state?.page === p.id} />)}
          </ul>
        ))}
      {open && isSshWorktree(path) && <RemotePorts worktreePath={path} />}
      <RecordingPanel tab={mine.find((p) => p.id === state?.page) ?? null} />
    </aside>
  );
}
