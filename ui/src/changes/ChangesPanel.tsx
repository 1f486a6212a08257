// The Changes panel beside the terminals: the worktree's changed files by
// group, staging, discarding, committing or amending, the sync button, the
// history and the diff of a chosen file.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { Minus, Plus, Sparkles, Undo2 } from "lucide-react";
import { Button, IconButton } from "../components/Button";
import { Checkbox, TextField } from "../components/fields";
import { Menu } from "../components/Menu";
import { commitFixPrompt, FIX_HINT, type FailedCommit } from "../agents/fix_with_ai";
import { loadAgentCatalog } from "../agents/agent_catalog";
import { startFixWithAi, useFixAgent } from "../agents/fix_with_ai_action";
import { errorText } from "../ipc/ipc-result";
import { shell } from "../lib/shell_bridge";
import { createStore, type Store, useStore } from "../lib/store";
import { Dialog } from "../components/Dialog";
import { workspace } from "../projects/instance";
import { toastError } from "../toasts/toasts";
import {
  changesCommands, type BranchSync, type ChangedFile, type CommitEntry, type DiffSource, type DrawnDiff, type FileDiff,
  type LineCounts, type WorktreeChangesChanged,
} from "./changes_api";
import { onBranchReload } from "./branch_reloads";
import { HistoryList } from "./HistoryList";
import { createChangesWatch } from "./changes_watch";
import { commitBlocked, groupFiles, NOTHING_TO_COMMIT, SYNC_LABELS, syncAction } from "./sync_action";
import "./changes.css";

const DiffView = lazy(() => import("./DiffView"));

const FETCH_EVERY_MS = 60_000;
const NO_FILES: ChangedFile[] = [];
const changesWatch = createChangesWatch(changesCommands);
// The draft's own button says it runs: an agent may take a minute or two.
const DRAFTING = "Drafting a message";
// The git actions running in each worktree, by path, oldest first: a push
// that hangs in one worktree leaves the others' labels and buttons free, and a
// stage that ends meanwhile in its own leaves the push's label and hold.
const busyLabels = createStore<Record<string, { id: number; label: string }[]>>({});
let nextBusyId = 0;

/// Marks `label` as running in the worktree until the returned function is called.
function startBusy(worktreePath: string, label: string): () => void {
  const id = nextBusyId++;
  busyLabels.set((all) => ({ ...all, [worktreePath]: [...(all[worktreePath] ?? []), { id, label }] }));
  return () => busyLabels.set((all) => {
    const { [worktreePath]: running = [], ...rest } = all;
    const left = running.filter((r) => r.id !== id);
    return left.length === 0 ? rest : { ...rest, [worktreePath]: left };
  });
}

// The dialog opens with the click; its texts come when read (`diff` null until then).
interface OpenDiff { title: string; asked: number; which: DiffWhich; diff: DrawnDiff | null }
// Which file's diff, and between which versions.
interface DiffWhich { relativePath: string; originalPath: string | null; source: DiffSource }
// A force push keeps the upstream commit shown when it was chosen, so a later
// read cannot move its lease onto a commit the user never saw. Each belongs to
// the worktree it was asked in: another worktree may hold the same file names.
type Confirm = { worktree: string } & (
  { kind: "discard"; paths: string[] } | { kind: "forcePush"; upstreamCommit: string } | { kind: "amendPushed" }
);

function Lines({ counts }: { counts: LineCounts | null }) {
  if (!counts) return null;
  return (
    <span className="lines" data-lines={`${counts.added}/${counts.removed}`}>
      <span className="added">+{counts.added}</span> <span className="removed">−{counts.removed}</span>
    </span>
  );
}

export function ChangesPanel() {
  const { selectedWorktreePath: path } = useStore(workspace.store);
  const allFiles = useStore(changesWatch.files);
  const files = (path && allFiles[path]) || NO_FILES;
  const [sync, setSync] = useState<BranchSync | null>(null);
  const [commits, setCommits] = useState<CommitEntry[]>([]);
  const [summary, setSummary] = useState("");
  const [description, setDescription] = useState("");
  const [amend, setAmend] = useState(false);
  const allBusy = useStore(busyLabels);
  const busy = (path && allBusy[path]?.[0]?.label) || null;
  const drafting = !!path && (allBusy[path] ?? []).some((b) => b.label === DRAFTING);
  const [drafter, setDrafter] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  // The open diff lives in a store of its own: opening one draws the dialog alone, not the panel.
  const [diffs] = useState(() => createStore<OpenDiff | null>(null));
  const setDiff = diffs.set;
  const [commitFailure, setCommitFailure] = useState<FailedCommit | null>(null);
  const [readErrors, setReadErrors] = useState<{ branch: string | null; history: string | null }>({ branch: null, history: null });
  const fixAgent = useFixAgent();
  // Per worktree: one fetch at a time each, and a slow one never holds up another's.
  const fetching = useRef(new Set<string>());
  const pathRef = useRef(path);
  pathRef.current = path;

  const reloadBranch = useCallback(async () => {
    const here = pathRef.current;
    if (!here) return;
    const [s, c] = await Promise.allSettled([changesCommands.branchSync(here), changesCommands.commits(here, 50)]);
    if (pathRef.current !== here) return;
    if (s.status === "fulfilled") setSync(s.value);
    if (c.status === "fulfilled") setCommits(c.value);
    setReadErrors({
      branch: s.status === "rejected" ? errorText(s.reason) : null,
      history: c.status === "rejected" ? errorText(c.reason) : null,
    });
  }, []);

  const fetchNow = useCallback(async () => {
    const here = pathRef.current;
    if (!here) return;
    if (!fetching.current.has(here)) {
      fetching.current.add(here);
      try {
        await changesCommands.fetch(here);
      } catch {
        // a fetch that fails (offline) leaves the last known state
      } finally {
        fetching.current.delete(here);
      }
    }
    await reloadBranch();
  }, [reloadBranch]);

  useEffect(() => {
    setSync(null);
    setCommits([]);
    setReadErrors({ branch: null, history: null });
    setAmend(false);
    setDiff(null);
    setCommitFailure(null);
    setConfirm(null);
    changesWatch.show(path).catch((e) => path && toastError("Could not read the changes", errorText(e)));
    if (!path) return;
    // The branch and history are local: read them before the network answers.
    void reloadBranch();
    void fetchNow();
    const timer = window.setInterval(() => document.visibilityState === "visible" && void fetchNow(), FETCH_EVERY_MS);
    window.addEventListener("focus", fetchNow);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", fetchNow);
    };
  }, [path, fetchNow, reloadBranch]);

  useEffect(() => onBranchReload((p) => p === pathRef.current && void reloadBranch()), [reloadBranch]);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void shell.listen("worktree-changes-changed", (payload) => {
      const p = payload as WorktreeChangesChanged;
      changesWatch.apply(p);
      if (p.git && p.worktreePath === pathRef.current) void reloadBranch();
    }).then((u) => (gone ? u() : (unlisten = u)));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [reloadBranch]);

  if (!path) return null;

  // Runs one git action; long ones show their label until they end.
  const run = async (label: string, action: () => Promise<unknown>) => {
    const here = path;
    const done = startBusy(here, label);
    try {
      await action();
      return true;
    } catch (e) {
      toastError(`${label} failed`, errorText(e));
      return false;
    } finally {
      done();
      await changesCommands.refresh(here).catch(() => undefined);
      await reloadBranch();
    }
  };

  const groups = groupFiles(files);
  const action = syncAction(sync, groups.staged.length, amend);
  const clean = files.length === 0;
  const blocked = action === "commit" ? commitBlocked(clean, groups.staged.length, amend, summary) : null;

  const startAmend = async (on: boolean) => {
    const here = path;
    setAmend(on);
    if (!on) return;
    try {
      const last = await changesCommands.lastMessage(here);
      if (pathRef.current !== here) return;
      setSummary(last.summary);
      setDescription(last.description);
    } catch (e) {
      toastError("Could not read the last commit message", errorText(e));
    }
  };

  // The agent chosen in Settings > Git writes a message for what is staged.
  const draft = async () => {
    const here = path;
    const done = startBusy(here, DRAFTING);
    setDrafter(null);
    try {
      const drafted = await changesCommands.draftMessage(here);
      if (pathRef.current !== here) return;
      setSummary(drafted.summary);
      setDescription(drafted.description);
      setDrafter(drafted.agentLabel);
    } catch (e) {
      toastError("Could not draft a commit message", errorText(e));
    } finally {
      done();
    }
  };

  const commit = async (allowPushed: boolean) => {
    const here = path;
    const attempt = { summary, description, staged: groups.staged.map((f) => f.path) };
    let failure: string | null = null;
    const ok = await run(amend ? "Amend" : "Commit", () =>
      changesCommands.commit(path, summary, description, amend, allowPushed).catch((e) => {
        failure = errorText(e);
        throw e;
      }),
    );
    if (pathRef.current !== here) return;  // the failure belongs to a worktree no longer shown
    setCommitFailure(!ok && failure !== null ? { ...attempt, error: failure } : null);
    // Whether an agent can fix it is read anew: one may have been turned on meanwhile.
    if (!ok) void loadAgentCatalog();
    if (ok) {
      setSummary("");
      setDescription("");
      setAmend(false);
      setDrafter(null);
    }
  };

  const primary = async () => {
    if (blocked) return;
    switch (action) {
      case "commit": {
        const pushedHead = amend && sync?.upstream !== null && sync?.ahead === 0;
        if (pushedHead) setConfirm({ worktree: path, kind: "amendPushed" });
        else await commit(false);
        break;
      }
      case "publish": await run("Publish", () => changesCommands.push(path)); break;
      case "push": await run("Push", () => changesCommands.push(path)); break;
      case "pull": await run("Pull", () => changesCommands.pull(path, "fastForward")); break;
      case "sync": await run("Sync", async () => { await changesCommands.pull(path, "rebase"); await changesCommands.push(path); }); break;
      case "forcePush": if (sync?.upstreamCommit) setConfirm({ worktree: path, kind: "forcePush", upstreamCommit: sync.upstreamCommit }); break;
    }
  };

  // Ctrl+Enter in the message commits, as in an editor's commit box.
  const commitOnCtrlEnter = (e: KeyboardEvent) => {
    if (e.key !== "Enter" || !e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
    e.preventDefault();
    if (action === "commit" && busy === null) void primary();
  };

  const fixCommit = async (failed: FailedCommit) => {
    if (await startFixWithAi(path, commitFixPrompt(failed))) setCommitFailure(null);
  };

  // The dialog and the window dimmed behind it are drawn while the texts are
  // read; a dialog closed or replaced meanwhile drops the answer.
  const diffAsked = useRef(0);
  const openDiff = async (title: string, which: DiffWhich) => {
    const asked = ++diffAsked.current;
    setDiff({ title, asked, which, diff: null });
    try {
      const read = await changesCommands.drawnDiff(path, which.relativePath, which.originalPath, which.source);
      setDiff((open) => (open?.asked === asked ? { ...open, diff: read } : open));
    } catch (e) {
      setDiff((open) => (open?.asked === asked ? null : open));
      toastError("Could not open the diff", errorText(e));
    }
  };

  // The whole texts of an open diff, for a folded stretch opened; a failed read says why.
  const readDiffTexts = (which: DiffWhich) =>
    changesCommands.diff(path, which.relativePath, which.originalPath, which.source).catch((e: unknown) => {
      toastError("Could not open the unchanged lines", errorText(e));
      throw e;
    });

  const fileRow = (f: ChangedFile, side: "staged" | "unstaged") => {
    const kind = side === "staged" ? f.staged : f.unstaged;
    const counts = side === "staged" ? f.stagedLines : f.unstagedLines;
    const source: DiffSource = side === "staged" ? { kind: "staged" } : { kind: "unstaged" };
    return (
      <li key={`${side}:${f.path}`} className="change-row" data-change={f.path} data-side={side}>
        <Button variant="link" className="change-path" onClick={() => void openDiff(f.path, { relativePath: f.path, originalPath: f.originalPath, source })}>
          {f.originalPath ? `${f.originalPath} → ${f.path}` : f.path}
        </Button>
        <span className="kind" data-kind={kind ?? ""}>{kind}</span>
        <Lines counts={counts} />
        {side === "staged" ? (
          <IconButton icon={Minus} label={`Unstage ${f.path}`} onClick={() => void run("Unstage", () => changesCommands.unstage(path, f.path, f.originalPath))} />
        ) : (
          <>
            {kind !== "conflicted" && (
              <IconButton icon={Undo2} label={`Discard ${f.path}`} onClick={() => setConfirm({ worktree: path, kind: "discard", paths: [f.path] })} />
            )}
            <IconButton icon={Plus} label={`Stage ${f.path}`} onClick={() => void run("Stage", () => changesCommands.stage(path, f.path))} />
          </>
        )}
      </li>
    );
  };

  const unstagedAll = [...groups.conflicts, ...groups.changes, ...groups.untracked];
  return (
    <aside className="changes-panel" aria-label="Changes" data-changes-panel>
      <header className="changes-head">
        {sync && <span className="branch">{sync.branch ?? "detached HEAD"}</span>}
        {readErrors.branch && <span className="field-error" role="alert">Could not read the branch: {readErrors.branch}</span>}
        {sync?.upstream && <span className="hint"> ↑{sync.ahead} ↓{sync.behind}</span>}
        {busy && <span className="progress" role="status" data-progress>{busy}…</span>}
      </header>
      <div className="commit-box">
        <TextField label="Summary" hideLabel aria-label="Summary" placeholder="Summary" value={summary} onKeyDown={commitOnCtrlEnter}
          onChange={(e) => setSummary(e.currentTarget.value)} />
        <TextField multiline label="Description" hideLabel aria-label="Description" placeholder="Description" rows={2} value={description}
          onKeyDown={commitOnCtrlEnter} onChange={(e) => setDescription(e.currentTarget.value)} />
        <div className="row">
          <Button variant="link" icon={Sparkles} aria-busy={drafting || undefined} data-drafting={drafting || undefined}
            disabled={busy !== null || groups.staged.length === 0} onClick={() => void draft()}>
            {drafting ? `${DRAFTING}…` : "Draft commit message"}
          </Button>
          {drafter && <span className="hint" data-drafted-by>Drafted by {drafter}</span>}
        </div>
        <Checkbox label="Amend the last commit" checked={amend} onCheckedChange={(on) => void startAmend(on)} />
        <Button variant="primary" className="commit-action" data-sync-action={action} disabled={busy !== null || blocked !== null}
          title={action === "commit" ? "Commit (Ctrl+Enter)" : undefined}
          aria-describedby={blocked ? (blocked === NOTHING_TO_COMMIT ? "changes-clean" : "commit-blocked") : undefined} onClick={() => void primary()}>
          {SYNC_LABELS[action]}
        </Button>
        {blocked && blocked !== NOTHING_TO_COMMIT && <p id="commit-blocked" className="hint" data-commit-blocked>{blocked}</p>}
        {commitFailure && fixAgent && (
          <Button icon={Sparkles} title={FIX_HINT} data-fix-with-ai disabled={busy !== null} onClick={() => void fixCommit(commitFailure)}>
            Fix with AI
          </Button>
        )}
      </div>
      {groups.conflicts.length > 0 && (
        <section><h3>Conflicts</h3><ul>{groups.conflicts.map((f) => fileRow(f, "unstaged"))}</ul></section>
      )}
      {clean ? (
        <p id="changes-clean" className="empty-state" data-changes-clean>{NOTHING_TO_COMMIT}</p>
      ) : (
        <>
          <section>
            <h3 className="row">Staged <Button variant="link" disabled={groups.staged.length === 0} onClick={() => void run("Unstage", async () => { for (const f of groups.staged) await changesCommands.unstage(path, f.path, f.originalPath); })}>Unstage all</Button></h3>
            <ul>{groups.staged.map((f) => fileRow(f, "staged"))}</ul>
          </section>
          <section>
            <h3 className="row">
              Changes
              <Button variant="link" disabled={unstagedAll.length === 0} onClick={() => void run("Stage", () => changesCommands.stageAll(path, [...groups.changes, ...groups.untracked].map((f) => f.path)))}>Stage all</Button>
              {/* Rare, and it loses work: behind the group's menu. */}
              <Menu label="More actions on the changes" items={[{
                label: "Discard all", icon: Undo2, disabled: unstagedAll.length === 0,
                onSelect: () => setConfirm({ worktree: path, kind: "discard", paths: [...groups.changes, ...groups.untracked].map((f) => f.path) }),
              }]} />
            </h3>
            <ul>{groups.changes.map((f) => fileRow(f, "unstaged"))}</ul>
          </section>
          {groups.untracked.length > 0 && (
            <section><h3>Untracked</h3><ul>{groups.untracked.map((f) => fileRow(f, "unstaged"))}</ul></section>
          )}
        </>
      )}
      <section>
        <h3>History</h3>
        {readErrors.history ? (
          <p className="field-error" role="alert">Could not read the history: {readErrors.history}</p>
        ) : (
          <HistoryList
            worktreePath={path}
            commits={commits}
            marksPushed={!!sync?.upstream}
            onOpenFile={(f, hash) =>
              void openDiff(`${f.path} @ ${hash.slice(0, 7)}`, { relativePath: f.path, originalPath: f.originalPath, source: { kind: "commit", hash } })}
          />
        )}
      </section>
      <DiffDialog open={diffs} readTexts={readDiffTexts} reopen={openDiff} />
      {confirm && confirm.worktree === path && (
        <Dialog
          title={confirm.kind === "discard" ? "Discard changes?" : confirm.kind === "forcePush" ? "Force push?" : "Amend a pushed commit?"}
          onClose={() => setConfirm(null)}
          primary={{
            label: confirm.kind === "discard" ? "Discard" : confirm.kind === "forcePush" ? "Force push" : "Amend",
            variant: "danger",
            run: () => {
              const c = confirm;
              setConfirm(null);
              if (c.kind === "discard") void run("Discard", () => changesCommands.discard(c.worktree, c.paths));
              else if (c.kind === "forcePush") void run("Force push", () => changesCommands.forcePush(c.worktree, c.upstreamCommit));
              else void commit(true);
            },
          }}
        >
          <p>
            {confirm.kind === "discard"
              ? `The unstaged changes of ${confirm.paths.length === 1 ? confirm.paths[0] : `${confirm.paths.length} files`} are lost; untracked files are deleted.`
              : confirm.kind === "forcePush"
                ? "The remote branch is replaced by yours. It only goes through if nobody pushed to it since this panel last read it."
                : "The last commit is already on the remote. After amending it, the branch needs a force push."}
          </p>
        </Dialog>
      )}
    </aside>
  );
}

// The diff dialog of the panel's open diff, drawn on its own when a diff opens or its texts come.
function DiffDialog({ open, readTexts, reopen }: {
  open: Store<OpenDiff | null>;
  readTexts: (which: DiffWhich) => Promise<FileDiff>;
  reopen: (title: string, which: DiffWhich) => Promise<void>;
}) {
  const diff = useStore(open);
  if (!diff) return null;
  return (
    <Dialog title={diff.title} onClose={() => open.set(null)} className="diff-dialog" closable>
      <Suspense fallback={<p className="hint">Loading the diff…</p>}>
        {diff.diff ? (
          <DiffView diff={diff.diff} readTexts={() => readTexts(diff.which)} onStale={() => void reopen(diff.title, diff.which)} />
        ) : (
          <p className="hint">Loading the diff…</p>
        )}
      </Suspense>
    </Dialog>
  );
}
