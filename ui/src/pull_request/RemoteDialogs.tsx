// The create-remote dialog for a repository without a GitHub remote, and the
// clean-up dialog after a merge.
import { useEffect, useState } from "react";
import { closeFilesOf, removingWorktree } from "../files/files_store";
import { errorText } from "../ipc/ipc-result";
import { Dialog } from "../components/Dialog";
import { workspace } from "../projects/instance";
import { sessionStore } from "../terminal/sessions";
import { toastError, toastInfo } from "../toasts/toasts";
import { prCommands, type GitHubAccount } from "./pr_api";
import { isValidOwner, isValidRepoName, remoteErrorText } from "./pr_logic";
import { failureOf } from "./pr_store";
import { Button } from "../components/Button";
import { Checkbox, Radio, Select, TextField } from "../components/fields";

export function CreateRemoteDialog(props: { path: string; repoName: string; onClose: () => void; onCreated: () => void }) {
  const [account, setAccount] = useState<GitHubAccount | null>(null);
  const [accountError, setAccountError] = useState<string | null>(null);
  const [owner, setOwner] = useState("");
  const [name, setName] = useState(props.repoName);
  const [visibility, setVisibility] = useState<"private" | "public">("private");
  const [push, setPush] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    prCommands.getGithubAccount(props.path).then(
      (a) => {
        if (gone) return;
        setAccount(a);
        setOwner(a.login);
      },
      (e) => !gone && setAccountError(`Could not read the GitHub account: ${errorText(e)}`),
    );
    return () => {
      gone = true;
    };
  }, [props.path]);

  const nameBad = name !== "" && !isValidRepoName(name);
  const ready = account !== null && isValidOwner(owner) && isValidRepoName(name) && !busy;
  const create = async () => {
    setBusy(true);
    setError(null);
    try {
      await prCommands.createGithubRemote(props.path, { owner, name, visibility, push });
      toastInfo("Remote created");
      props.onCreated();
      props.onClose();
    } catch (e) {
      const f = failureOf(e);
      setError(remoteErrorText(f.kind, f.message));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog title="Create a GitHub remote" description="Creates a repository on GitHub and connects this repository to it as origin."
      onClose={() => !busy && props.onClose()}>
      <Select label="Account" value={owner} disabled={account === null} onChange={(e) => setOwner(e.currentTarget.value)}
        options={account ? [account.login, ...account.organizations].map((o) => ({ value: o, label: o })) : []} error={accountError} />
      <TextField label="Repository name" value={name} aria-invalid={nameBad || undefined} onChange={(e) => setName(e.currentTarget.value)} />
      <p className="hint">Letters, digits, hyphens, underscores and dots. The folder name is a good start.</p>
      <fieldset className="pr-field">
        <legend>Visibility</legend>
        <Radio name="visibility" label="Private" checked={visibility === "private"} onCheckedChange={() => setVisibility("private")} />
        <p className="hint">Only people you invite can see the code.</p>
        <Radio name="visibility" label="Public" checked={visibility === "public"} onCheckedChange={() => setVisibility("public")} />
        <p className="hint">Anyone on the internet can see the code.</p>
      </fieldset>
      <Checkbox label="Push this branch" checked={push} onCheckedChange={setPush} />
      <p className="hint">Sends the current branch to the new repository, so its pull request can be found.</p>
      {error && <p className="field-error" role="alert">{error}</p>}
      <div className="row">
        <Button disabled={busy} onClick={props.onClose}>Cancel</Button>
        <Button variant="primary" disabled={!ready} onClick={() => void create()}>
          {busy ? "Creating…" : "Create repository"}
        </Button>
      </div>
    </Dialog>
  );
}

/// Shows another worktree of the repository in place of a removed one, with
/// the removed one's editor closed, before the list is read again: no view
/// goes on showing a folder that is gone.
function leaveRemovedWorktree(repoId: string, path: string): void {
  closeFilesOf(path);
  if (workspace.store.get().selectedWorktreePath !== path) return;
  const rest = (workspace.store.get().worktrees[repoId] ?? []).filter((w) => w.path !== path);
  workspace.selectWorktree((rest.find((w) => w.isMain) ?? rest[0])?.path ?? null);
}

export function CleanUpDialog(props: {
  repoId: string; path: string; worktree: string; branch: string; onClose: () => void; onRemoved?: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      const result = await removingWorktree(props.path, async () => {
        const removed = await prCommands.cleanUpMergedWorktree(props.repoId, props.path);
        leaveRemovedWorktree(props.repoId, props.path);
        return removed;
      });
      props.onRemoved?.();
      await workspace.refreshWorktrees(props.repoId).catch(() => undefined);
      for (const s of sessionStore.get().filter((t) => t.worktreePath === props.path)) {
        await prCommands.closeTerminal(s.id).catch(() => undefined);
      }
      if (result.branch && !result.branchDeleted && result.branchKeptReason) {
        toastInfo(`Branch ${result.branch} was kept: ${result.branchKeptReason}.`);
      } else {
        toastInfo(`${props.worktree} was cleaned up.`);
      }
    } catch (e) {
      const f = failureOf(e);
      toastError(
        "Could not clean up the worktree",
        f.kind === "worktreeHasChanges"
          ? "This worktree has uncommitted changes, so it was not removed. Commit or discard them, or remove it from the sidebar."
          : f.message,
      );
    } finally {
      setBusy(false);
      props.onClose();
    }
  };
  return (
    <Dialog title={`Clean up ${props.worktree}?`} onClose={() => !busy && props.onClose()}>
      <p>
        The pull request is merged, so this removes the worktree folder and its branch {props.branch}, and closes its
        terminals. It stops if there are uncommitted changes.
      </p>
      <div className="row">
        <Button disabled={busy} onClick={props.onClose}>Cancel</Button>
        <Button variant="danger" disabled={busy} onClick={() => void run()}>Remove worktree and branch</Button>
      </div>
    </Dialog>
  );
}
