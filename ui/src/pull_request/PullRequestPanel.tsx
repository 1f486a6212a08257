// The "Pull request" section beside the worktree's terminals, and its full
// view in the workspace. The pull request is read when the worktree is shown,
// every minute while the window is visible, and when the window gains focus.
import { useCallback, useEffect, useRef, useState } from "react";
import { Maximize2, Plus, RotateCw, X } from "lucide-react";
import { Button, IconButton } from "../components/Button";
import { SectionHead } from "../components/SectionHead";
import { useStore } from "../lib/store";
import { workspace } from "../projects/instance";
import { CreateForm } from "./CreateForm";
import { prCommands } from "./pr_api";
import { lookupErrorText, summaryLine } from "./pr_logic";
import { prStore } from "./pr_store";
import { PullRequestView, type WorktreePlace } from "./PullRequestView";
import { CreateRemoteDialog } from "./RemoteDialogs";
import { requestBranchReload } from "../changes/branch_reloads";
import "./pull_request.css";

const REFRESH_EVERY_MS = 60_000;

function usePlace(path: string | null): WorktreePlace | null {
  const ws = useStore(workspace.store);
  if (!path) return null;
  for (const repo of ws.repos) {
    const w = (ws.worktrees[repo.id] ?? []).find((x) => x.path === path);
    if (w) return { path, repoId: repo.id, name: w.name, branch: w.branch ?? "", isMain: w.isMain };
  }
  return { path, repoId: "", name: path.split("/").pop() ?? path, branch: "", isMain: false };
}

function repoNameOf(place: WorktreePlace): string {
  const repo = workspace.store.get().repos.find((r) => r.id === place.repoId);
  return repo?.name ?? place.name;
}

function Body(props: { place: WorktreePlace | null; full: boolean; onEditorOpened?: () => void; onRemoved?: () => void }) {
  const { place, full, onEditorOpened } = props;
  const state = useStore(prStore.store);
  const [remoteOpen, setRemoteOpen] = useState(false);
  if (!place) return <p className="hint">Select a worktree to see its pull request.</p>;
  const entry = state.pulls[place.path];
  const reload = async () => {
    await prStore.loadPullRequest(place.path);
    await prCommands.refreshChanges(place.path).catch(() => undefined);
    requestBranchReload(place.path);
  };
  if (!entry || entry.status === "loading") return <p className="hint">Looking for the pull request…</p>;
  if (entry.status === "error") {
    return (
      <div role="alert" className="pr-error">
        <p>Could not read the pull request</p>
        <p className="hint">{lookupErrorText(entry.error.kind, entry.error.message)}</p>
        <div className="row">
          <Button icon={RotateCw} onClick={() => void prStore.retryPullRequest(place.path)}>Retry</Button>
          {entry.error.kind === "ghNoRemote" && <Button icon={Plus} onClick={() => setRemoteOpen(true)}>Create remote</Button>}
        </div>
        {remoteOpen && (
          <CreateRemoteDialog path={place.path} repoName={repoNameOf(place)} onClose={() => setRemoteOpen(false)}
            onCreated={() => void prStore.retryPullRequest(place.path)} />
        )}
      </div>
    );
  }
  // Keyed by worktree and number: confirmations, open logs and typed comments belong to one pull request.
  if (entry.value === null) return <CreateForm key={place.path} path={place.path} onCreated={() => void reload()} />;
  return (
    <PullRequestView key={`${place.path}\n${entry.value.number}`} pr={entry.value} place={place} full={full} reload={reload}
      onEditorOpened={onEditorOpened} onRemoved={props.onRemoved} />
  );
}

export function PullRequestPanel() {
  const { selectedWorktreePath: path } = useStore(workspace.store);
  const place = usePlace(path);
  const state = useStore(prStore.store);
  const [expanded, setExpanded] = useState(false);
  const [open, setOpen] = useState(false);
  const pathRef = useRef(path);
  pathRef.current = path;
  const entry = path ? state.pulls[path] : undefined;
  const pr = entry?.status === "ready" ? entry.value : undefined;
  const number = pr ? pr.number : null;

  const refresh = useCallback(() => {
    const here = pathRef.current;
    if (!here) return;
    void prStore.loadPullRequest(here);
  }, []);

  useEffect(() => {
    if (!path) return;
    refresh();
    const timer = window.setInterval(() => document.visibilityState === "visible" && refresh(), REFRESH_EVERY_MS);
    window.addEventListener("focus", refresh);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", refresh);
    };
  }, [path, refresh]);

  // The full view also follows the discussion on the same schedule.
  useEffect(() => {
    if (!path || !expanded || number === null) return;
    const load = () => void prStore.loadDiscussion(path, number);
    load();
    const timer = window.setInterval(() => document.visibilityState === "visible" && load(), REFRESH_EVERY_MS);
    window.addEventListener("focus", load);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", load);
    };
  }, [path, expanded, number]);

  if (!path) return null;
  const summary = summaryLine(entry?.status === "ready" ? entry.value : undefined);
  return (
    <>
      <aside className="pr-panel" aria-label="Pull request" data-pr-panel>
        <SectionHead title="Pull request" open={open} onToggle={() => setOpen(!open)}
          summary={summary && <span data-pr-summary>{summary}</span>}>
          <IconButton className="pr-expand" icon={Maximize2} label="Open Pull request in workspace" onClick={() => setExpanded(true)} />
        </SectionHead>
        {open && <Body place={place} full={false} onRemoved={() => setExpanded(false)} />}
      </aside>
      {expanded && (
        // It covers the browser's page area too: the native page view hides under it.
        <section className="pr-full" aria-label="Pull request view" data-browser-overlay="true">
          <IconButton className="pr-close" icon={X} label="Close the pull request view" onClick={() => setExpanded(false)} />
          {/* The editor sits under this view: opening a file there closes it. */}
          <Body place={place} full onEditorOpened={() => setExpanded(false)} onRemoved={() => setExpanded(false)} />
        </section>
      )}
    </>
  );
}
