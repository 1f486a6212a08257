// The Browser section of the right panel: the selected worktree's pages, each
// with its last picture, and what the person can do with them.
import { useEffect, useState } from "react";
import { Plus, X } from "lucide-react";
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
      <button type="button" className="browser-thumb" title={`Show ${name}`} aria-label={`Show ${name}`} onClick={() => void showPage(page.id)}>
        {thumbnail ? <img src={thumbnail} alt="" /> : <span className="browser-thumb-empty" aria-hidden="true" />}
      </button>
      <div className="browser-page-text">
        <span className="browser-page-title">{name}</span>
        {page.url && page.title && <span className="hint browser-page-url">{page.url}</span>}
        {page.loading && <span className="hint">Loading…</span>}
        {page.holder === "person" && <span className="browser-page-held" data-held>You are using this tab</span>}
        <div className="row">
          {page.detached ? (
            <button type="button" className="link" onClick={() => void attachPage(page.id)}>Bring back to the main window</button>
          ) : (
            <button type="button" className="link" onClick={() => void detachPage(page.id)}>Open in a separate window</button>
          )}
        </div>
      </div>
      <button type="button" className="browser-page-close" aria-label={`Close ${name}`} title="Close the page" onClick={() => void closePage(page.id)}><X className="icon" /></button>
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
      <header className="pr-section-head row">
        <button type="button" className="link" aria-expanded={open} onClick={() => setOpen(!open)}>Browser</button>
        {mine.length > 0 && <span className="hint">{mine.length === 1 ? "1 page" : `${mine.length} pages`}</span>}
        <button type="button" className="browser-new" disabled={creating} onClick={() => void create()}>
          <Plus className="icon lead" />
          {creating ? "Opening…" : "New page"}
        </button>
      </header>
      {open && (mine.length === 0
        ? <p className="hint">No pages in this worktree.</p>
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
