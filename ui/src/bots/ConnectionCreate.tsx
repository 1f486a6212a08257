// The "Add connection" dialog: the catalogue page with its apps and incoming
// webhook kinds, a provider's account view, and the form of each webhook kind,
// where a GitHub event webhook may also share one that another bot set up.
import { useEffect, useRef, useState } from "react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { Select, TextField } from "../components/fields";
import type { ConnectionAction, ConnectionKind, ConnectionView } from "../ipc/generated";
import { useStore } from "../lib/store";
import type { CatalogProvider } from "./catalog_api";
import { entryMatches, providerEntry, PROVIDERS, WEBHOOK_KINDS, webhookSearchEntry } from "./catalog_rules";
import type { CatalogHolder } from "./catalog_store";
import { BotAccountView } from "./BotAccountView";
import { grantSummary } from "./BotConnections";
import { checkedOrigin, connectionTitle, ORIGIN_INVALID, savedOrigin, saveOrigin } from "./connection_rules";
import { connectionsApi } from "./connections_store";

export type CreateStep = { step: "page" } | { step: "provider"; provider: CatalogProvider } | { step: "form"; kind: ConnectionKind };

const FORMS: Record<ConnectionKind, { title: string; hint: string }> = {
  generic: { title: "Add signed webhook", hint: "Runs on the same machine as this bot. For external events, use your own HTTPS tunnel or reverse proxy." },
  github: { title: "Add GitHub CI webhook", hint: "Send failed workflow runs from one repository to Activity." },
  githubEvents: {
    title: "Add GitHub event webhook",
    hint: "Receive signed pull request and failed workflow events from one GitHub repository. Add a trigger to decide what the bot does with them.",
  },
};
const LOOKUP_FAILED = "Could not update the connection.";

function CatalogPage({ holder, go }: { holder: CatalogHolder; go: (step: CreateStep) => void }) {
  const { view } = useStore(holder.store);
  const [query, setQuery] = useState("");
  const apps = PROVIDERS.filter((p) => entryMatches(providerEntry(p), query));
  const kinds = WEBHOOK_KINDS.filter((k) => entryMatches(webhookSearchEntry(k), query));
  return (
    <div className="catalog-page">
      <TextField label="Search apps" hideLabel placeholder="Search apps" type="search" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
      {apps.length > 0 && (
        <section aria-label="Apps">
          <h4>Apps</h4>
          <ul className="catalog-rows">
            {apps.map((p) => {
              const account = view?.accounts.find((a) => a.provider === p);
              return (
                <li key={p}>
                  <button type="button" className="catalog-row" onClick={() => go({ step: "provider", provider: p })}>
                    <span className="catalog-row-label">{providerEntry(p).label}</span>
                    <span className="catalog-row-detail">{providerEntry(p).summary}</span>
                    {account?.assigned && <span className="badge">{grantSummary(account)}</span>}
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {kinds.length > 0 && (
        <section aria-label="Events">
          <h4>Events</h4>
          <ul className="catalog-rows">
            {kinds.map((k) => (
              <li key={k.id}>
                <button type="button" className="catalog-row" onClick={() => go({ step: "form", kind: k.id as ConnectionKind })}>
                  <span className="catalog-row-label">{k.label}</span>
                  <span className="catalog-row-detail">{k.summary}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      {apps.length === 0 && kinds.length === 0 && <p className="hint">No matching apps.</p>}
    </div>
  );
}

type Lookup = { state: "idle" } | { state: "loading" } | { state: "failed" } | { state: "done"; webhooks: ConnectionView[] };

/// Webhooks on this host that the bot may share for one repository; an older answer than the last pick is dropped.
function useReusable(bot: string) {
  const [lookup, setLookup] = useState<Lookup>({ state: "idle" });
  const latest = useRef(0);
  useEffect(() => () => void (latest.current += 1), []);
  const find = async (repositoryId: string) => {
    const mine = ++latest.current;
    if (repositoryId === "") {
      setLookup({ state: "idle" });
      return;
    }
    setLookup({ state: "loading" });
    try {
      const { connections } = await connectionsApi.run(bot, { action: "reusableGitHubEvents", repositoryId });
      if (mine === latest.current) setLookup({ state: "done", webhooks: connections });
    } catch {
      if (mine === latest.current) setLookup({ state: "failed" });
    }
  };
  return { lookup, find };
}

function CreateForm({ bot, holder, kind, busy, message, submit, manageGitHub, onBack, onCancel }: {
  bot: string;
  holder: CatalogHolder;
  kind: ConnectionKind;
  busy: boolean;
  message: string;
  submit: (request: ConnectionAction) => void;
  manageGitHub: () => void;
  onBack: () => void;
  onCancel: () => void;
}) {
  const { view } = useStore(holder.store);
  const [repo, setRepo] = useState("");
  const [repositoryId, setRepositoryId] = useState("");
  const [origin, setOrigin] = useState(savedOrigin);
  const [originError, setOriginError] = useState<string | null>(null);
  const [revealed, setRevealed] = useState(false);
  const { lookup, find } = useReusable(bot);
  const grants = view?.accounts.filter((a) => a.provider === "github" && a.assigned).flatMap((a) => a.grants) ?? [];
  const events = kind === "githubEvents";
  const newPart = !events || revealed || (lookup.state === "done" && lookup.webhooks.length === 0);

  const pick = (id: string) => {
    setRepositoryId(id);
    setRevealed(false);
    void find(id);
  };
  const create = () => {
    const checked = checkedOrigin(origin);
    if (checked === null) {
      setOriginError(ORIGIN_INVALID);
      return;
    }
    setOriginError(null);
    if (events && (!newPart || !grants.some((g) => g.id === repositoryId))) return;
    if (checked !== "") saveOrigin(checked);
    submit({ action: "create", kind, repo: kind === "github" ? repo.trim() : "", repositoryId: events ? repositoryId : "", publicOrigin: checked });
  };

  return (
    <form className="connection-form" onSubmit={(e) => { e.preventDefault(); create(); }}>
      <p className="hint">{FORMS[kind].hint}</p>
      {kind === "github" && (
        <TextField label="GitHub repository" placeholder="owner/repository" required value={repo} onInput={(e) => setRepo(e.currentTarget.value)} />
      )}
      {events && view && grants.length === 0 && (
        <div className="connection-form-part">
          <p>Grant this bot access to a GitHub repository before adding a PR event webhook.</p>
          <div className="row"><Button onClick={manageGitHub}>Manage GitHub access</Button></div>
        </div>
      )}
      {events && grants.length > 0 && (
        <Select label="Repository" value={repositoryId} onChange={(e) => pick(e.currentTarget.value)}
          options={[{ value: "", label: "Choose a repository" }, ...grants.map((g) => ({ value: g.id, label: g.label }))]} />
      )}
      {events && lookup.state === "loading" && <p className="hint" role="status">Looking for webhooks on this Tarn host…</p>}
      {events && lookup.state === "failed" && (
        <div className="connection-form-part">
          <p className="field-error" role="alert">{LOOKUP_FAILED}</p>
          <div className="row"><Button onClick={() => void find(repositoryId)}>Retry loading webhooks</Button></div>
        </div>
      )}
      {events && lookup.state === "done" && lookup.webhooks.length > 0 && (
        <section className="connection-form-part" aria-label="Use an existing webhook">
          <h4>Use an existing webhook</h4>
          <p className="hint">Reuse the same receiver. This bot keeps its own triggers and filters.</p>
          <ul className="catalog-rows">
            {lookup.webhooks.map((w) => (
              <li key={w.id} className="connection-reusable">
                <span>{`${connectionTitle(w)} · ${w.id.slice(-6)}`}</span>
                <Button disabled={busy} onClick={() => submit({ action: "attachGitHubEvents", sourceId: w.id, repositoryId })}>Use this webhook</Button>
              </li>
            ))}
          </ul>
          {!revealed && <Button variant="link" onClick={() => setRevealed(true)}>Or set up a new receiver</Button>}
        </section>
      )}
      {newPart && (
        <TextField label="Public HTTPS origin (optional)" placeholder="https://hooks.example.com" value={origin} error={originError}
          onInput={(e) => setOrigin(e.currentTarget.value)} />
      )}
      {message && <p className="field-error" role="alert">{message}</p>}
      <div className="dialog-buttons">
        <Button onClick={onBack}>Back</Button>
        <Button onClick={onCancel}>Cancel</Button>
        {newPart && <Button type="submit" variant="primary" disabled={busy || (kind === "github" && repo.trim() === "")}>Create paused</Button>}
      </div>
    </form>
  );
}

/// The dialog; `submit` runs the create or share action and closes the dialog when it succeeds.
export function ConnectionCreate({ bot, holder, start, busy, message, submit, onClose }: {
  bot: string;
  holder: CatalogHolder;
  start: CreateStep;
  busy: boolean;
  message: string;
  submit: (request: ConnectionAction) => void;
  onClose: () => void;
}) {
  const [step, setStep] = useState<CreateStep>(start);
  const back = () => {
    holder.clearProblem();
    setStep({ step: "page" });
  };
  const close = () => {
    holder.clearProblem();
    onClose();
  };
  const title = step.step === "form" ? FORMS[step.kind].title : "Add connection";
  const key = step.step === "form" ? step.kind : step.step === "provider" ? step.provider : "page";
  return (
    <Dialog title={title} onClose={close} className="catalog-dialog" focusKey={key}>
      {step.step === "provider" ? (
        <BotAccountView holder={holder} provider={step.provider} onBack={back} onDone={close}
          webhooks={step.provider === "github"
            ? { events: () => setStep({ step: "form", kind: "githubEvents" }), ci: () => setStep({ step: "form", kind: "github" }) }
            : undefined} />
      ) : step.step === "form" ? (
        <CreateForm key={step.kind} bot={bot} holder={holder} kind={step.kind} busy={busy} message={message} submit={submit}
          manageGitHub={() => setStep({ step: "provider", provider: "github" })} onBack={back} onCancel={close} />
      ) : (
        <>
          <CatalogPage holder={holder} go={setStep} />
          {message && <p className="field-error" role="alert">{message}</p>}
          <div className="dialog-buttons">
            <Button onClick={close}>Cancel</Button>
          </div>
        </>
      )}
    </Dialog>
  );
}
