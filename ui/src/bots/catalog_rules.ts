// The catalogue's fixed tables and the small rules its views apply: the
// provider entries and their search, the sign-in address check, the
// connection code's form and the sentences that depend on an account.
import type { CatalogAccountView, CatalogProvider } from "./catalog_api";

export interface CatalogEntry {
  id: string;
  label: string;
  summary: string;
  aliases: string;
}

export const PROVIDER_ENTRIES: CatalogEntry[] = [
  { id: "github", label: "GitHub", summary: "Pull requests, checks and workflow runs", aliases: "code pull request pr ci workflow actions" },
  { id: "linear", label: "Linear", summary: "Find and read issues", aliases: "issue tracker tickets project planning" },
  { id: "sentry", label: "Sentry", summary: "Organizations and error issues", aliases: "error tracking incidents exceptions telemetry" },
  { id: "webhook", label: "Signed custom webhook", summary: "Receive signed JSON from another service on this machine", aliases: "trigger event incoming request custom hmac" },
];

/// The incoming webhook kinds the "Add connection" dialog offers; their aliases
/// are extended for the search (see `webhookSearchEntry`).
export const WEBHOOK_KINDS: CatalogEntry[] = [
  { id: "githubEvents", label: "Pull requests and failed workflows", summary: "GitHub · Run bot triggers with repository access", aliases: "pr ci event automation actions triggers" },
  { id: "github", label: "Failed workflow alerts", summary: "GitHub · Activity only, no account required", aliases: "ci workflow actions notifications" },
  { id: "generic", label: PROVIDER_ENTRIES[3].label, summary: PROVIDER_ENTRIES[3].summary, aliases: PROVIDER_ENTRIES[3].aliases },
];

export const PROVIDERS: CatalogProvider[] = ["github", "linear", "sentry"];

export function providerEntry(provider: CatalogProvider): CatalogEntry {
  return PROVIDER_ENTRIES.find((e) => e.id === provider)!;
}

export const providerLabel = (provider: CatalogProvider): string => providerEntry(provider).label;

/// A webhook kind as the search sees it: "webhook" finds every kind.
export function webhookSearchEntry(kind: CatalogEntry): CatalogEntry {
  return { ...kind, aliases: `${kind.aliases} webhook webhooks` };
}

/// True when every word of the query occurs in the entry's label, summary and aliases.
export function entryMatches(entry: CatalogEntry, query: string): boolean {
  const text = [entry.label, entry.summary, entry.aliases].join(" ").toLowerCase();
  return queryWords(query).every((w) => text.includes(w));
}

/// The query's lower-cased words; an empty query has none and matches everything.
export function queryWords(query: string): string[] {
  return query.toLowerCase().split(/\s+/).filter(Boolean);
}

/// True when every word of the query occurs in the label, ignoring case.
export function labelMatches(label: string, query: string): boolean {
  const text = label.toLowerCase();
  return queryWords(query).every((w) => text.includes(w));
}

// Where each provider's sign-in page must be: the host and the exact path.
const SIGN_IN_PLACES: Record<CatalogProvider, { host: string; path: string }> = {
  github: { host: "github.com", path: "/login/oauth/authorize" },
  linear: { host: "mcp.linear.app", path: "/authorize" },
  sentry: { host: "mcp.sentry.dev", path: "/oauth/authorize" },
};

/// The normalised sign-in address to open, or null when it is not the provider's
/// own page: https only, no port (not even the default one written out), no
/// user name, password or fragment, the exact host and path.
export function checkedSignInAddress(provider: CatalogProvider, raw: string): string | null {
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.port !== "" || url.username !== "" || url.password !== "") return null;
  if (url.hash !== "" || raw.includes("#")) return null;
  // The parser drops a written-out default port; the address as given must not have one.
  const authority = raw.slice(raw.indexOf("//") + 2).split(/[/?#\\]/)[0];
  if (authority.includes(":") || authority.includes("@")) return null;
  const place = SIGN_IN_PLACES[provider];
  if (url.hostname !== place.host || url.pathname !== place.path) return null;
  return url.href;
}

const CONNECTION_CODE = /^[A-Za-z0-9_-]{43}$/;

/// True when the trimmed code has the form the GitHub service hands out.
export const connectionCodeReady = (code: string): boolean => CONNECTION_CODE.test(code.trim());

export function usageText(account: CatalogAccountView): string {
  const n = account.usedBy.length;
  if (n === 0) return "Not used by any bot";
  return n === 1 ? "Used by 1 bot" : `Used by ${n} bots`;
}

/// What removing the account takes with it.
export function removalHint(account: CatalogAccountView): string {
  if (account.provider !== "github") {
    return "Removes the account and its grants for all bots in this Tarn profile. Tarn will also try to revoke the saved tokens at the provider.";
  }
  return account.officialGithub
    ? "Removes access for every bot in this Tarn profile. Triggers that depend on these repository grants stop running."
    : "Removes the account and its grants for all bots in this Tarn profile. To revoke the authorization, use GitHub’s settings.";
}

/// The removed account as the notice needs it.
export interface RemovedAccount {
  provider: CatalogProvider;
  officialGithub: boolean;
  remoteRevoked: boolean;
}

/// The sentence after "Account removed from Tarn.".
export function removalNotice(removed: RemovedAccount): string {
  if (removed.provider !== "github") {
    return removed.remoteRevoked
      ? "The provider accepted token revocation."
      : "The provider did not confirm revocation. You can revoke the connection in its settings.";
  }
  if (!removed.officialGithub) return "To revoke access on GitHub, choose your app under Authorized GitHub Apps and select Revoke.";
  return removed.remoteRevoked
    ? "The Tarn GitHub service ended this session and removed its repository grants."
    : "The local account was removed. If you want to revoke GitHub access now, use GitHub’s application settings.";
}

export const GITHUB_APPLICATION_SETTINGS = "https://github.com/settings/applications";

/// What a Linear or Sentry grant gives the bot.
export const GRANT_TEXTS: Record<"linear" | "sentry", string> = {
  linear: "Find and read issues available to this account’s Linear workspace. This version cannot limit access to one project or team.",
  sentry: "Find and read issues in the organizations and projects this Sentry account can access. This version cannot limit access to one project.",
};
