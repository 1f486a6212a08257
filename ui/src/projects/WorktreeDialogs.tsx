import { useEffect, useMemo, useState } from "react";
import { commands, type Repo, type RepoRefs, type WorktreeInfo } from "../ipc/generated";
import { errorText, IpcRequestError, unwrapIpc } from "../ipc/ipc-result";
import { Dialog } from "../components/Dialog";
import { terminalIdsIn, terminalStore } from "../main_window/terminals";
import { toastError, toastInfo } from "../toasts/toasts";
import { useStore } from "../lib/store";
import { remote } from "../remote/instance";
import { panelDialog, workspace, type NewWorktreeDraft } from "./instance";
import { Button } from "../components/Button";
import { Select, TextField } from "../components/fields";

const SHOWN = 100;

/// Choices of "Start from": the default base first, then the other refs.
export function refChoices(refs: RepoRefs): string[] {
  return [refs.defaultBase, ...refs.refs.filter((r) => r !== refs.defaultBase)];
}

export function filterRefs(choices: string[], query: string): { shown: string[]; total: number } {
  const q = query.toLowerCase();
  const kept = q ? choices.filter((c) => c.toLowerCase().includes(q)) : choices;
  return { shown: kept.slice(0, SHOWN), total: kept.length };
}

export function NewWorktreeDialog({ draft }: { draft: NewWorktreeDraft }) {
  const [name, setName] = useState(draft.name);
  const [refs, setRefs] = useState<RepoRefs | null>(null);
  const [picked, setPicked] = useState<string | null>(draft.baseRef);
  const [search, setSearch] = useState("");
  // "" runs on this computer; a host id prepares the worktree on that host.
  const [runOn, setRunOn] = useState("");
  const onSsh = draft.repoId.startsWith("tarn-ssh-project:");
  const { hosts, loaded: hostsLoaded } = useStore(remote.store);
  const close = () => panelDialog.set(null);

  useEffect(() => {
    if (!onSsh && !hostsLoaded) void remote.load();
  }, [onSsh, hostsLoaded]);

  useEffect(() => {
    let live = true;
    commands.repoRefs(draft.repoId).then(unwrapIpc).then(
      (r) => live && setRefs(r),
      () => live && setRefs({ defaultBase: "HEAD", refs: [] }),
    );
    return () => {
      live = false;
    };
  }, [draft.repoId]);

  const choices = useMemo(() => (refs ? refChoices(refs) : []), [refs]);
  const { shown, total } = filterRefs(choices, search);
  const selected = picked ?? refs?.defaultBase ?? null;

  const submit = () => {
    if (!name.trim()) return;
    if (runOn) {
      if (!selected) return;
      close();
      void remote.start({ kind: "worktree", hostId: runOn, repoId: draft.repoId, name: name.trim(), base: selected });
      return;
    }
    close();
    workspace.createWorktree(draft.repoId, name, picked).catch((e) => {
      panelDialog.set({ kind: "newWorktree", draft: { repoId: draft.repoId, name, baseRef: picked, error: errorText(e) } });
    });
  };

  return (
    <Dialog title="New worktree" onClose={close}
      primary={{ label: "Create worktree", run: submit, disabled: !name.trim() || (runOn !== "" && !selected) }}>
      <TextField label="Name" value={name} placeholder="feature/login" onChange={(e) => setName(e.currentTarget.value)}
        error={draft.error} hint={draft.error ? undefined : "Used for the branch and the folder."} />
      {!onSsh && hosts.length > 0 && (
        <Select label="Run on" value={runOn} onChange={(e) => setRunOn(e.currentTarget.value)}
          options={[{ value: "", label: "This computer" }, ...hosts.map((h) => ({ value: h.id, label: h.label }))]}
          hint={runOn ? "The host prepares it from the branch as published on origin." : undefined} />
      )}
      <fieldset className="field">
        <legend>Start from</legend>
        {!refs ? (
          <span className="hint">Loading branches…</span>
        ) : (
          <>
            <TextField type="search" label="Search branches…" hideLabel aria-label="Search branches…" placeholder="Search branches…" value={search} onChange={(e) => setSearch(e.currentTarget.value)} />
            <ul className="ref-list" role="listbox" aria-label="Start from">
              {shown.map((r) => (
                <li key={r} role="option" aria-selected={r === selected} onClick={() => setPicked(r)}>
                  {r}
                </li>
              ))}
            </ul>
            {total > shown.length && <span className="hint">{`Showing ${shown.length} of ${total}. Type to narrow the list.`}</span>}
          </>
        )}
      </fieldset>
    </Dialog>
  );
}

export function RemoveWorktreeDialog({ repo, worktree }: { repo: Repo; worktree: WorktreeInfo }) {
  const [busy, setBusy] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const close = () => panelDialog.set(null);
  const label = worktree.branch ?? worktree.name;

  const remove = async (force: boolean) => {
    setBusy(true);
    setError(null);
    try {
      const result = await commands.removeWorktree(repo.id, worktree.path, force).then(unwrapIpc);
      close();
      const ids = terminalIdsIn(terminalStore.get(), [worktree.path]);
      await Promise.all(ids.map((id) => commands.closeTerminal(id).then(unwrapIpc).catch(() => undefined)));
      await workspace.refreshWorktrees(repo.id);
      workspace.refreshAllWorktrees(false, (r) => r.id === repo.id).catch(() => undefined);
      if (result.branch && !result.branchDeleted) {
        toastInfo(`Kept the branch ${result.branch}`, result.branchKeptReason ?? undefined);
      }
    } catch (e) {
      if (e instanceof IpcRequestError && e.kind === "worktreeHasChanges") setDirty(true);
      else setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <Dialog title={`Remove ${label}?`} onClose={close}>
      <p>{worktree.path}</p>
      {dirty && <p role="alert">the worktree has uncommitted changes</p>}
      {error && <p className="field-error" role="alert">{error}</p>}
      <div className="dialog-buttons">
        <Button onClick={close}>Cancel</Button>
        {dirty ? (
          <Button variant="danger" disabled={busy} onClick={() => void remove(true)}>Discard changes and remove</Button>
        ) : (
          <Button variant="danger" disabled={busy} onClick={() => void remove(false)}>Remove worktree</Button>
        )}
      </div>
    </Dialog>
  );
}

export function reportFailure(title: string, e: unknown) {
  toastError(title, errorText(e));
}
