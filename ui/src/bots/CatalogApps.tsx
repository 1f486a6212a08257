// The "Apps" section of the settings: the profile's connected accounts, one
// row per provider, each opening the dialog that connects or removes it.
import { useState } from "react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { useStore } from "../lib/store";
import { catalogApi, type CatalogAccountView, type CatalogProvider } from "./catalog_api";
import {
  GITHUB_APPLICATION_SETTINGS, providerEntry, PROVIDERS, removalHint, removalNotice, usageText, type RemovedAccount,
} from "./catalog_rules";
import { useCatalogHolder, type CatalogHolder } from "./catalog_store";
import { CatalogProblem, ConnectedNote, LoadFailed, SignInPanel, useConnectedHere } from "./CatalogSignIn";
import "./catalog.css";

const DESCRIPTION = "Connect this account once in Tarn. Each bot needs its own grant.";

function RemovalNotice({ removed }: { removed: RemovedAccount }) {
  const [openFailed, setOpenFailed] = useState(false);
  const openSettings = () => {
    setOpenFailed(false);
    catalogApi.openLink(GITHUB_APPLICATION_SETTINGS).catch(() => setOpenFailed(true));
  };
  return (
    <div className="catalog-notice" role="status">
      <p><strong>Account removed from Tarn.</strong></p>
      <p>{removalNotice(removed)}</p>
      {removed.provider === "github" && (
        <div className="row">
          <Button onClick={openSettings}>Open GitHub application settings</Button>
        </div>
      )}
      {openFailed && <p className="field-error" role="alert">Could not open GitHub. Go to Settings → Applications → Authorized GitHub Apps.</p>}
    </div>
  );
}

function AccountDetails({ holder, account, confirming, setConfirming, onRemoved }: {
  holder: CatalogHolder;
  account: CatalogAccountView;
  confirming: boolean;
  setConfirming: (on: boolean) => void;
  onRemoved: (removed: RemovedAccount) => void;
}) {
  const { busy } = useStore(holder.store);
  const disconnect = async () => {
    const view = await holder.run({ action: "disconnect", accountId: account.id });
    setConfirming(false);
    if (view && !view.accounts.some((a) => a.id === account.id)) {
      onRemoved({ provider: account.provider, officialGithub: account.officialGithub, remoteRevoked: view.remoteRevoked });
    }
  };
  return (
    <div className="catalog-account">
      <div className="catalog-account-head">
        <strong>{account.label}</strong>
        <span className="badge">Connected</span>
      </div>
      <p className="hint">
        {usageText(account)}
        {account.usedBy.length > 0 && <>: {account.usedBy.join(", ")}</>}
      </p>
      {confirming ? (
        <div className="catalog-confirm">
          <p>Disconnect this account?</p>
          <div className="row">
            <Button disabled={busy} onClick={() => setConfirming(false)}>Keep account</Button>
            <Button variant="danger" disabled={busy} onClick={() => void disconnect()}>Remove account from Tarn</Button>
          </div>
        </div>
      ) : (
        <div className="row">
          <Button variant="danger" disabled={busy} onClick={() => setConfirming(true)}>Remove account from Tarn</Button>
        </div>
      )}
    </div>
  );
}

/// The dialog of one provider's account for the whole profile.
export function ProfileAccountDialog({ holder, provider, onClose }: { holder: CatalogHolder; provider: CatalogProvider; onClose: () => void }) {
  const { view, busy } = useStore(holder.store);
  const [confirming, setConfirming] = useState(false);
  const [removed, setRemoved] = useState<RemovedAccount | null>(null);
  const account = view?.accounts.find((a) => a.provider === provider);
  const connectedHere = useConnectedHere(view ?? null, provider);
  const close = () => {
    holder.clearProblem();
    onClose();
  };
  return (
    <Dialog title={providerEntry(provider).label} description={confirming && account ? removalHint(account) : DESCRIPTION} onClose={close}
      className="catalog-dialog" focusKey={removed ? "removed" : confirming ? "confirm" : "account"}>
      {removed ? (
        <RemovalNotice removed={removed} />
      ) : account ? (
        <>
          {connectedHere && <ConnectedNote />}
          <AccountDetails holder={holder} account={account} confirming={confirming} setConfirming={setConfirming} onRemoved={setRemoved} />
        </>
      ) : (
        <SignInPanel holder={holder} provider={provider} />
      )}
      <CatalogProblem holder={holder} />
      <div className="dialog-buttons">
        <Button variant="primary" disabled={busy} onClick={close}>Done</Button>
      </div>
    </Dialog>
  );
}

/// The "Apps" section: the profile's catalogue.
export function CatalogApps() {
  const holder = useCatalogHolder(null);
  const { view, busy, initialError } = useStore(holder.store);
  const [open, setOpen] = useState<CatalogProvider | null>(null);
  return (
    <section className="settings-group catalog-apps" aria-label="Apps">
      <h3>Apps</h3>
      {initialError && <LoadFailed holder={holder} />}
      <ul className="catalog-rows">
        {PROVIDERS.map((provider) => {
          const entry = providerEntry(provider);
          const account = view?.accounts.find((a) => a.provider === provider);
          return (
            <li key={provider}>
              <button type="button" className="catalog-row" disabled={busy || !view} onClick={() => setOpen(provider)}>
                <span className="catalog-row-label">{entry.label}</span>
                <span className="catalog-row-detail">{account ? `${account.label} · ${usageText(account)}` : entry.summary}</span>
                {account && <span className="badge">Connected</span>}
              </button>
            </li>
          );
        })}
      </ul>
      {open && <ProfileAccountDialog key={open} holder={holder} provider={open} onClose={() => setOpen(null)} />}
    </section>
  );
}
