// The bot's connected apps in its drawer: the accounts it was granted, and the
// catalogue dialog where each provider's account view grants or withdraws them.
import { useState } from "react";
import { Plus } from "lucide-react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { TextField } from "../components/fields";
import { useStore } from "../lib/store";
import type { CatalogAccountView, CatalogProvider } from "./catalog_api";
import { entryMatches, providerEntry, providerLabel, PROVIDERS } from "./catalog_rules";
import { useCatalogHolder, type CatalogHolder } from "./catalog_store";
import { BotAccountView } from "./BotAccountView";
import { LoadFailed } from "./CatalogSignIn";
import "./catalog.css";

/// What the bot holds of an account, in a few words.
export function grantSummary(account: CatalogAccountView): string {
  if (account.provider !== "github") return "Available to this bot";
  const n = account.grants.length;
  return n === 1 ? account.grants[0].label : `${n} repositories`;
}

function CatalogPage({ holder, choose }: { holder: CatalogHolder; choose: (p: CatalogProvider) => void }) {
  const { view } = useStore(holder.store);
  const [query, setQuery] = useState("");
  const shown = PROVIDERS.filter((p) => entryMatches(providerEntry(p), query));
  return (
    <div className="catalog-page">
      <TextField label="Search apps" hideLabel placeholder="Search apps" type="search" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
      <ul className="catalog-rows">
        {shown.map((p) => {
          const entry = providerEntry(p);
          const account = view?.accounts.find((a) => a.provider === p);
          return (
            <li key={p}>
              <button type="button" className="catalog-row" onClick={() => choose(p)}>
                <span className="catalog-row-label">{entry.label}</span>
                <span className="catalog-row-detail">{entry.summary}</span>
                {account?.assigned && <span className="badge">{grantSummary(account)}</span>}
              </button>
            </li>
          );
        })}
      </ul>
      {shown.length === 0 && <p className="hint">No matching apps.</p>}
    </div>
  );
}

/// The catalogue dialog of one bot: the provider list, or one provider's account view.
function CatalogDialog({ holder, start, onClose }: { holder: CatalogHolder; start: CatalogProvider | null; onClose: () => void }) {
  const [provider, setProvider] = useState<CatalogProvider | null>(start);
  const close = () => {
    holder.clearProblem();
    onClose();
  };
  return (
    <Dialog title="Apps" onClose={close} className="catalog-dialog" focusKey={provider ?? "catalog"}>
      {provider ? (
        <BotAccountView holder={holder} provider={provider} onBack={() => { holder.clearProblem(); setProvider(null); }} onDone={close} />
      ) : (
        <>
          <CatalogPage holder={holder} choose={setProvider} />
          <div className="dialog-buttons">
            <Button variant="primary" onClick={close}>Done</Button>
          </div>
        </>
      )}
    </Dialog>
  );
}

/// The drawer section of the bot's connected apps.
export function BotConnections({ bot }: { bot: string }) {
  const holder = useCatalogHolder(bot);
  const { view, initialError } = useStore(holder.store);
  const [dialog, setDialog] = useState<{ start: CatalogProvider | null } | null>(null);
  const assigned = view?.accounts.filter((a) => a.assigned) ?? [];
  return (
    <section className="drawer-section" aria-label="Apps">
      <h3>Apps</h3>
      {initialError && <LoadFailed holder={holder} />}
      {!view && !initialError && <p className="hint">Loading…</p>}
      {view && assigned.length === 0 && <p className="chat-note">No app is granted to this bot yet.</p>}
      {assigned.length > 0 && (
        <ul className="catalog-rows">
          {assigned.map((a) => (
            <li key={a.id}>
              <button type="button" className="catalog-row" onClick={() => setDialog({ start: a.provider })}>
                <span className="catalog-row-label">{providerLabel(a.provider)}</span>
                <span className="catalog-row-detail">{`${a.label} · ${grantSummary(a)}`}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="drawer-actions">
        <Button icon={Plus} disabled={!view} onClick={() => setDialog({ start: null })}>Manage apps</Button>
      </div>
      {dialog && <CatalogDialog holder={holder} start={dialog.start} onClose={() => setDialog(null)} />}
    </section>
  );
}
