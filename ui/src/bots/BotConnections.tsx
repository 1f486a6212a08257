// The catalogue accounts granted to a bot, as rows of its connections panel;
// each opens that provider's account view in the "Add connection" dialog.
import type { CatalogAccountView, CatalogProvider } from "./catalog_api";
import { providerLabel } from "./catalog_rules";
import "./catalog.css";

/// What the bot holds of an account, in a few words.
export function grantSummary(account: CatalogAccountView): string {
  if (account.provider !== "github") return "Available to this bot";
  const n = account.grants.length;
  return n === 1 ? account.grants[0].label : `${n} repositories`;
}

export function AssignedAccounts({ accounts, open }: { accounts: CatalogAccountView[]; open: (provider: CatalogProvider) => void }) {
  if (accounts.length === 0) return null;
  return (
    <ul className="catalog-rows" aria-label="Accounts">
      {accounts.map((a) => (
        <li key={a.id}>
          <button type="button" className="catalog-row" onClick={() => open(a.provider)}>
            <span className="catalog-row-label">{providerLabel(a.provider)}</span>
            <span className="catalog-row-detail">{`${a.label} · ${grantSummary(a)}`}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
