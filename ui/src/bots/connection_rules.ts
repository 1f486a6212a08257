// What the connections panel derives from one connection: its state, title,
// hint and the URL to copy; the public origin check and its saved value; the
// sentences of a delivery and the GitHub pages the panel opens.
import { safeStorage } from "../lib/store";
import type { ConnectionDelivery, ConnectionKind, ConnectionView } from "../ipc/generated";

export const ORIGIN_KEY = "tarn.bots.webhookPublicOrigin";
export const ORIGIN_INVALID = "Enter an HTTPS origin without a path, query or credentials, or leave it empty.";
export const GITHUB_WEB = "https://github.com";

/// A relay connection of old: it receives nothing and must be made again.
export const isLegacy = (c: ConnectionView): boolean => c.needsReconfiguration === true || !c.localUrl;

export const hasReceived = (c: ConnectionView): boolean => c.recent.some((d) => d.kind === "received");

export function statusText(c: ConnectionView): string {
  if (c.needsRepositoryAccess) return "Access removed";
  if (isLegacy(c)) return "Needs reconfiguration";
  if (c.enabled) return "Active";
  return c.tested ? "Paused" : "Needs test";
}

/// The status dot is filled only for a connection that receives events.
export const statusActive = (c: ConnectionView): boolean => c.enabled && !c.needsRepositoryAccess && !isLegacy(c);

export function connectionTitle(c: ConnectionView): string {
  switch (c.kind) {
    case "githubEvents":
      return `${c.repo} · GitHub events`;
    case "github":
      return c.repo || "GitHub";
    case "generic":
      return c.localUrl ? "Local webhook" : c.repo || "Signed webhook";
  }
}

export function connectionHint(c: ConnectionView): string {
  if (c.needsRepositoryAccess) return "This webhook cannot start this bot without its original repository grant.";
  if (isLegacy(c)) return LEGACY_HINT;
  if (c.shared && c.enabled) return "This webhook is shared. Configure which events wake this bot in Triggers.";
  if (c.shared) return "This webhook is shared. Its owner must enable delivery before this bot can receive events.";
  if (c.enabled) return "Events appear in Activity.";
  if (c.tested && hasReceived(c)) return "No new events are delivered while paused.";
  if (c.tested) return "Test passed. Finish setup with the sender, then enable delivery. Events sent while paused are ignored.";
  return "Send a local test before enabling this webhook.";
}

export const LEGACY_HINT = "This webhook used the former relay, which Tarn no longer contacts, so it cannot receive events. "
  + "Remove it, create a new local webhook, and update the sender with the new URL and secret.";

/// The origin of a valid public origin text, "" for an empty one, null when it is not one.
export function checkedOrigin(raw: string): string | null {
  const text = raw.trim();
  if (text === "") return "";
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.hostname === "" || url.username !== "" || url.password !== "") return null;
  // The parser turns an empty path into "/" and drops a lone "?" or "#": the text must carry neither.
  if (url.pathname !== "/" || url.search !== "" || url.hash !== "" || text.includes("?") || text.includes("#")) return null;
  return url.origin;
}

/// The saved public origin; a stored text that is no origin reads as none.
export function savedOrigin(): string {
  return checkedOrigin(safeStorage.get(ORIGIN_KEY) ?? "") ?? "";
}

/// Saves a checked origin; the empty one clears it.
export function saveOrigin(origin: string): void {
  if (origin === "") safeStorage.remove(ORIGIN_KEY);
  else safeStorage.set(ORIGIN_KEY, origin);
}

/// The URL a sender outside this machine uses: the saved origin's when there is one.
export function publicUrl(c: ConnectionView, origin: string): string {
  const last = c.localUrl ? lastSegment(c.localUrl) : "";
  return origin !== "" && last !== "" ? `${origin}/hooks/${last}` : c.url;
}

function lastSegment(url: string): string {
  try {
    return new URL(url).pathname.split("/").filter(Boolean).pop() ?? "";
  } catch {
    return "";
  }
}

export function deliveryLabel(kind: ConnectionKind, d: ConnectionDelivery): string {
  if (d.kind === "test") return "Test received";
  return kind === "github" ? "Workflow failed" : kind === "githubEvents" ? "GitHub event received" : "Webhook received";
}

/// The second line of a delivery: its run, then its local date and time.
export function deliveryDetail(d: ConnectionDelivery): string {
  const when = new Date(d.at * 1000).toLocaleString();
  return d.kind !== "test" && d.runId ? `Run #${d.runId} · ${when}` : when;
}

function repoPath(repo: string): string {
  return repo.split("/").map(encodeURIComponent).join("/");
}

export const webhookSettingsUrl = (repo: string): string => `${GITHUB_WEB}/${repoPath(repo)}/settings/hooks`;
export const workflowRunUrl = (repo: string, runId: string): string => `${GITHUB_WEB}/${repoPath(repo)}/actions/runs/${encodeURIComponent(runId)}`;

const sameDelivery = (a: ConnectionDelivery, b: ConnectionDelivery): boolean =>
  a.id === b.id && a.at === b.at && a.kind === b.kind && a.runId === b.runId;

/// True when two lists show the same, position by position.
export function sameConnections(a: ConnectionView[], b: ConnectionView[]): boolean {
  return a.length === b.length && a.every((x, i) => {
    const y = b[i];
    return x.id === y.id && x.kind === y.kind && x.repo === y.repo && x.relay === y.relay && x.url === y.url
      && x.localUrl === y.localUrl && x.signingVersion === y.signingVersion && x.enabled === y.enabled && x.tested === y.tested
      && x.shared === y.shared && x.needsRepositoryAccess === y.needsRepositoryAccess && x.needsReconfiguration === y.needsReconfiguration
      && x.recent.length === y.recent.length && x.recent.every((d, j) => sameDelivery(d, y.recent[j]));
  });
}
