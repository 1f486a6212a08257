// The form that opens a pull request for a branch that has none, with the
// title and description drafted by the user's agent program on request.
import { useEffect, useState } from "react";
import { useStore } from "../lib/store";
import { toastInfo } from "../toasts/toasts";
import { prCommands } from "./pr_api";
import { createErrorText } from "./pr_logic";
import { failureOf, prStore } from "./pr_store";
import { Button } from "../components/Button";
import { Select, Switch, TextField } from "../components/fields";

export function CreateForm({ path, onCreated }: { path: string; onCreated: () => void }) {
  const state = useStore(prStore.store);
  const entry = state.forms[path];
  const draft = prStore.draftOf(path);
  const [busy, setBusy] = useState<"generating" | "creating" | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    void prStore.loadForm(path);
    setStatus(null);
    setError(null);
  }, [path]);

  if (!entry || entry.status === "loading") return <p className="hint">Looking for the pull request…</p>;
  if (entry.status === "error") {
    return (
      <div role="alert">
        <p>Could not prepare the pull request</p>
        <p className="hint">{entry.error.message}</p>
      </div>
    );
  }
  const form = entry.value;
  const base = draft.base ?? form.defaultBase;
  const title = draft.title ?? form.suggestedTitle;
  const bases = form.bases.includes(base) ? form.bases : [base, ...form.bases];
  const onItself = base === form.headBranch;
  const otherBase = form.bases.some((b) => b !== form.headBranch);

  const generate = async () => {
    setBusy("generating");
    setStatus("Generating a title and description…");
    setError(null);
    try {
      const drafted = await prCommands.draftPullRequestText(path, base);
      prStore.setDraft(path, { title: drafted.title, body: drafted.body });
      setStatus(`Drafted with ${drafted.agentLabel}. Review it before creating.`);
    } catch (e) {
      const f = failureOf(e);
      setStatus(null);
      setError(createErrorText(f.kind, f.message, true));
    } finally {
      setBusy(null);
    }
  };

  const create = async () => {
    setBusy("creating");
    setStatus(null);
    setError(null);
    try {
      await prCommands.createPullRequest(path, { base, title, body: draft.body, draft: draft.draft });
      toastInfo("Pull request created");
      prStore.clearDraft(path);
      onCreated();
    } catch (e) {
      const f = failureOf(e);
      setError(createErrorText(f.kind, f.message, false));
    } finally {
      setBusy(null);
    }
  };

  const line = status ?? (form.needsPush ? `${form.headBranch} is pushed to ${form.remote} first.` : null);
  return (
    <form className="pr-create" onSubmit={(e) => { e.preventDefault(); void create(); }}>
      <h3>Open a pull request</h3>
      <Select label="Base branch" value={base} onChange={(e) => prStore.setDraft(path, { base: e.currentTarget.value })}
        options={bases.map((b) => ({ value: b, label: b }))} />
      {onItself && (
        <p className="field-error">
          {otherBase
            ? "Pick a base other than this branch."
            : `${form.headBranch} is the only branch on the remote. Create a branch from it to open a pull request.`}
        </p>
      )}
      <div className="pr-title-field">
        <TextField label="Pull request title" hideLabel aria-label="Pull request title" placeholder="Title" value={title}
          onChange={(e) => prStore.setDraft(path, { title: e.currentTarget.value })} />
        <Button title="Generate title and description with AI" aria-label="Generate title and description with AI"
          disabled={busy !== null || onItself} onClick={() => void generate()}>✨</Button>
      </div>
      <TextField multiline label="Pull request description" hideLabel aria-label="Pull request description" placeholder="Description" rows={5}
        value={draft.body} onChange={(e) => prStore.setDraft(path, { body: e.currentTarget.value })} />
      <Switch label="Draft" checked={draft.draft} onCheckedChange={(on) => prStore.setDraft(path, { draft: on })} />
      <Button type="submit" className="primary" disabled={busy !== null || title.trim() === "" || base === "" || onItself}>
        {busy === "creating" ? "Creating…" : form.needsPush ? "Push and create" : "Create pull request"}
      </Button>
      {line && <p className="hint" role="status">{line}</p>}
      {error && <p className="field-error" role="alert">{error}</p>}
    </form>
  );
}
