// What one bot may use of the profile's account of one provider: for GitHub
// its repository grants, for Linear and Sentry one grant of the whole account.
import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { Switch, TextField } from "../components/fields";
import { useStore } from "../lib/store";
import type { CatalogAccountView, CatalogProvider, CatalogRepositoryView } from "./catalog_api";
import { GRANT_TEXTS, labelMatches, providerLabel } from "./catalog_rules";
import { useCatalogHolder, type CatalogHolder } from "./catalog_store";
import { CatalogProblem, ConnectedNote, SignInPanel, useConnectedHere } from "./CatalogSignIn";

function RepositoryPicker({ repositories, chosen, choose }: {
  repositories: CatalogRepositoryView[];
  chosen: string | null;
  choose: (id: string) => void;
}) {
  const [query, setQuery] = useState("");
  const shown = repositories.filter((r) => labelMatches(r.label, query));
  return (
    <fieldset className="catalog-picker">
      <legend>Choose a repository</legend>
      <TextField label="Search repositories" hideLabel placeholder="Search repositories" type="search" value={query}
        onInput={(e) => setQuery(e.currentTarget.value)} />
      {shown.length === 0 ? (
        <p className="hint">No matching repositories.</p>
      ) : (
        <ul className="catalog-repositories" role="listbox" aria-label="Repositories">
          {shown.map((r) => (
            <li key={r.id} role="option" aria-selected={r.id === chosen}>
              <button type="button" className="catalog-repository" onClick={() => choose(r.id)}>
                <span>{r.label}</span>
                {r.id === chosen && <span className="badge">Selected</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </fieldset>
  );
}

function GitHubGrants({ holder, account, onWebhooks }: { holder: CatalogHolder; account: CatalogAccountView; onWebhooks?: WebhookActions }) {
  const { busy } = useStore(holder.store);
  const [repositories, setRepositories] = useState<CatalogRepositoryView[] | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [tried, setTried] = useState(false);
  const [loading, setLoading] = useState(false);
  const [chosen, setChosen] = useState<string | null>(null);
  const [comment, setComment] = useState(false);
  const load = async () => {
    setTried(true);
    setLoading(true);
    const view = await holder.run({ action: "repositories", accountId: account.id });
    setLoading(false);
    if (view) {
      setRepositories(view.repositories);
      setLoaded(true);
    }
  };
  // The first load waits for any request that runs when the view opens.
  useEffect(() => {
    if (!tried && !busy) void load();
  }, [tried, busy]);
  const granted = new Set(account.grants.map((g) => g.id));
  const available = (repositories ?? []).filter((r) => !granted.has(r.id));
  const grant = async () => {
    if (!chosen || !available.some((r) => r.id === chosen)) return;
    const view = await holder.run({ action: "assign", accountId: account.id, repositoryId: chosen, canComment: account.officialGithub && comment });
    if (view) {
      setChosen(null);
      setComment(false);
    }
  };
  return (
    <div className="catalog-grants">
      {account.grants.length > 0 && (
        <section aria-label="Granted to this bot">
          <h4>Granted to this bot</h4>
          <ul className="catalog-granted">
            {account.grants.map((g) => (
              <li key={g.id}>
                <span className="catalog-granted-label">{g.label}</span>
                <span className="hint">{g.canComment ? "Read and comment" : "Read only"}</span>
                {account.officialGithub && (
                  <Switch label={`Allow PR review comments on ${g.label}`} checked={g.canComment} disabled={busy}
                    onCheckedChange={(on) => void holder.run({ action: "assign", accountId: account.id, repositoryId: g.id, canComment: on })} />
                )}
                <Button variant="quiet" disabled={busy}
                  onClick={() => void holder.run({ action: "revokeRepository", accountId: account.id, repositoryId: g.id })}>
                  {`Remove access to ${g.label}`}
                </Button>
              </li>
            ))}
          </ul>
        </section>
      )}
      {!loaded && (loading || !tried) && <p className="hint" role="status">Loading repositories…</p>}
      {loaded && available.length > 0 && (
        <>
          <RepositoryPicker repositories={available} chosen={chosen} choose={setChosen} />
          {account.officialGithub && <Switch label="Allow PR review comments" checked={comment} onCheckedChange={setComment} />}
          <div className="row">
            <Button variant="primary" disabled={busy || !chosen || !available.some((r) => r.id === chosen)} onClick={() => void grant()}>
              Grant to this bot
            </Button>
          </div>
        </>
      )}
      {loaded && available.length === 0 && (
        <p className="hint">
          {repositories!.length > 0
            ? "This bot already has access to all available repositories."
            : "No repositories are available. Install or configure the Tarn app on GitHub, then refresh."}
        </p>
      )}
      <div className="row">
        <Button disabled={busy} onClick={() => void load()}>Refresh repositories</Button>
      </div>
      {onWebhooks && (
        <section aria-label="GitHub webhooks">
          <h4>GitHub webhooks</h4>
          <div className="row">
            <Button onClick={onWebhooks.events}>Pull requests and failed workflows</Button>
            <Button onClick={onWebhooks.ci}>Set up GitHub CI webhook</Button>
          </div>
          <p className="hint">Show failed runs in Activity only. No GitHub account required.</p>
        </section>
      )}
    </div>
  );
}

function AccountGrant({ holder, account }: { holder: CatalogHolder; account: CatalogAccountView & { provider: "linear" | "sentry" } }) {
  const { busy } = useStore(holder.store);
  return (
    <div className="catalog-grants">
      <p>{GRANT_TEXTS[account.provider]}</p>
      <p role="status">{account.assigned ? "Available to this bot" : "No access for this bot"}</p>
      <div className="row">
        {account.assigned ? (
          <Button disabled={busy} onClick={() => void holder.run({ action: "revoke", accountId: account.id })}>Revoke from this bot</Button>
        ) : (
          <Button variant="primary" disabled={busy}
            onClick={() => void holder.run({ action: "assign", accountId: account.id, repositoryId: null, canComment: false })}>
            Grant to this bot
          </Button>
        )}
      </div>
    </div>
  );
}

/// Sign-in of a missing account, through a profile holder; the bot's view reads again once it is connected.
function ConnectForBot({ holder, provider }: { holder: CatalogHolder; provider: CatalogProvider }) {
  const profile = useCatalogHolder(null);
  return (
    <>
      <SignInPanel holder={profile} provider={provider} onConnected={() => void holder.run({ action: "list" })} />
      <CatalogProblem holder={profile} />
    </>
  );
}

/// The two webhook set-ups the connection panel offers from the GitHub account.
export interface WebhookActions {
  events: () => void;
  ci: () => void;
}

/// The bot's account view of one provider.
export function BotAccountView({ holder, provider, onBack, onDone, webhooks }: {
  holder: CatalogHolder;
  provider: CatalogProvider;
  onBack: () => void;
  onDone: () => void;
  webhooks?: WebhookActions;
}) {
  const { view } = useStore(holder.store);
  const account = view?.accounts.find((a) => a.provider === provider);
  const connectedHere = useConnectedHere(view ?? null, provider);
  return (
    <div className="catalog-bot-account" aria-label={providerLabel(provider)} role="region">
      <header>
        <h3>{providerLabel(provider)}</h3>
        <p className="hint">
          {account
            ? "Choose what this bot can use from the account connected in Tarn."
            : "Connect an account for this Tarn profile, then grant this bot only what it needs."}
        </p>
      </header>
      {account ? (
        <>
          {connectedHere && <ConnectedNote />}
          <div className="catalog-account-head">
            <strong>{account.label}</strong>
            <span className="badge">Connected in Tarn</span>
          </div>
          {account.provider === "github"
            ? <GitHubGrants key={account.id} holder={holder} account={account} onWebhooks={webhooks} />
            : <AccountGrant holder={holder} account={account as CatalogAccountView & { provider: "linear" | "sentry" }} />}
        </>
      ) : (
        view && <ConnectForBot holder={holder} provider={provider} />
      )}
      <CatalogProblem holder={holder} />
      <footer className="dialog-buttons">
        <Button onClick={onBack}>Back to catalog</Button>
        <Button variant="primary" onClick={onDone}>Done</Button>
      </footer>
    </div>
  );
}
