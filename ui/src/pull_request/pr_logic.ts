// What the pull-request panel shows, as plain functions of the records: the
// badge, the status sentences, the check counts and order, what the actions
// allow, the conversation in time order, ages, long bodies, patch lines, the
// error texts by kind and the prompt that hands failing checks to an agent.
import type {
  CheckState, Discussion, DiscussionComment, IpcErrorKind, MergeMethod, PullRequest, PullRequestAction,
  PullRequestCheck, ReviewSummary,
} from "../ipc/generated";
import { checksFixPrompt } from "../agents/fix_with_ai";

export function badge(pr: PullRequest): string {
  if (pr.state === "merged") return "Merged";
  if (pr.state === "closed") return "Closed";
  return pr.isDraft ? "Draft" : "Open";
}

/// The context panel's summary of an entry: "#42 · Open", "No pull request", or nothing.
export function summaryLine(pr: PullRequest | null | undefined): string | null {
  if (pr === undefined) return null;
  return pr === null ? "No pull request" : `#${pr.number} · ${badge(pr)}`;
}

/// The merge sentence of an open pull request that is not a draft, and whether it reads as an error.
export function statusSentence(pr: PullRequest): { text: string; error: boolean } | null {
  if (pr.state !== "open" || pr.isDraft) return null;
  const base = pr.baseBranch;
  switch (pr.mergeState) {
    case "clean": return { text: `Ready to merge into ${base}`, error: false };
    case "blocked":
      return { text: `Merging into ${base} is blocked: requirements are unmet or the branch needs an update.`, error: true };
    case "conflicting": return { text: `Has conflicts with ${base}`, error: true };
    case "unstable": return { text: `Merging into ${base}: checks are failing or still running`, error: false };
    default: return { text: `Merging into ${base}`, error: false };
  }
}

export function reviewText(pr: PullRequest): string {
  switch (pr.review) {
    case "approved": return "Approved";
    case "changesRequested": return "Changes requested";
    case "reviewRequired": return "Review required";
    default: return "No review yet";
  }
}

export type Tone = "error" | "success" | "muted";

export function checksSummary(checks: PullRequestCheck[]): { text: string; tone: Tone } {
  if (checks.length === 0) return { text: "None", tone: "muted" };
  const count = (s: CheckState) => checks.filter((c) => c.state === s).length;
  const passed = count("passed");
  const failed = count("failed");
  const pending = count("pending");
  const tone: Tone = failed > 0 ? "error" : pending === 0 ? "success" : "muted";
  return { text: `${passed} passed · ${failed} failed · ${pending} pending`, tone };
}

const CHECK_ORDER: CheckState[] = ["failed", "pending", "passed", "skipped"];

/// Failed first, then pending, passed and skipped, each group by name.
export function orderChecks(checks: PullRequestCheck[]): PullRequestCheck[] {
  return [...checks].sort(
    (a, b) => CHECK_ORDER.indexOf(a.state) - CHECK_ORDER.indexOf(b.state) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0),
  );
}

export const CHECK_WORDS: Record<CheckState, string> = {
  passed: "Passed", failed: "Failed", pending: "Pending", skipped: "Skipped",
};

/// An "https://" address of a GitHub Actions job: "/actions/runs/", digits, "/job/" and digits.
export function isActionsJobLink(url: string | null): boolean {
  return !!url && /^https:\/\/.*\/actions\/runs\/\d+\/job\/\d+/.test(url);
}

export function canMergeNow(pr: PullRequest): boolean {
  return pr.state === "open" && !pr.isDraft && pr.mergeState !== "blocked" && pr.mergeState !== "conflicting";
}

export function canAutoMerge(pr: PullRequest): boolean {
  return pr.state === "open" && !pr.isDraft && (pr.mergeState === "blocked" || pr.mergeState === "unstable");
}

export const METHOD_LABELS: Record<MergeMethod, string> = {
  squash: "Squash and merge", merge: "Create a merge commit", rebase: "Rebase and merge",
};

/// The methods to offer: the repository's, or squash alone when they could not be read.
export function offeredMethods(read: MergeMethod[] | "failed" | undefined): MergeMethod[] {
  if (read === "failed") return ["squash"];
  return read ?? [];
}

export function actionNotice(action: PullRequestAction): string {
  switch (action.kind) {
    case "merge": return action.auto ? "Auto-merge enabled" : "Pull request merged";
    case "markReady": return "Marked ready for review";
    case "markDraft": return "Converted to draft";
    case "close": return "Pull request closed";
    case "reopen": return "Pull request reopened";
  }
}

/// Whole seconds of an ISO 8601 stamp; 0 when it does not parse.
export function stampSeconds(stamp: string): number {
  const ms = Date.parse(stamp);
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : 0;
}

export type ConversationItem =
  | { kind: "comment"; comment: DiscussionComment; at: string }
  | { kind: "review"; review: ReviewSummary; at: string };

/// Comments then reviews, put in time order by a stable sort.
export function conversation(d: Discussion): ConversationItem[] {
  const items: ConversationItem[] = [
    ...d.comments.map((comment): ConversationItem => ({ kind: "comment", comment, at: comment.createdAt })),
    ...d.reviews.map((review): ConversationItem => ({ kind: "review", review, at: review.submittedAt })),
  ];
  return items
    .map((item, index) => ({ item, index, secs: stampSeconds(item.at) }))
    .sort((a, b) => a.secs - b.secs || a.index - b.index)
    .map((x) => x.item);
}

export function discussionCount(d: Discussion | null): number {
  return d ? d.comments.length + d.reviews.length + d.threads.length : 0;
}

export const VERDICT_PHRASES: Record<ReviewSummary["verdict"], string> = {
  approved: "approved",
  changesRequested: "requested changes",
  commented: "reviewed",
  dismissed: "had a review dismissed",
  pending: "has a pending review",
};

/// The age of a stamp at the moment the discussion was read.
export function ageText(stamp: string, readAtMs: number): string {
  const secs = Math.max(0, Math.floor(readAtMs / 1000) - stampSeconds(stamp));
  if (secs < 60) return "just now";
  if (secs < 3600) return `${Math.floor(secs / 60)} min ago`;
  if (secs < 86400) return `${Math.floor(secs / 3600)} h ago`;
  if (secs < 30 * 86400) return `${Math.floor(secs / 86400)} d ago`;
  const d = new Date(stampSeconds(stamp) * 1000);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

/// A body of more than 320 characters or 8 lines is clamped to six lines.
export function needsClamp(body: string): boolean {
  return [...body].length > 320 || body.split("\n").length > 8;
}

export interface PatchLine {
  kind: "hunk" | "note" | "added" | "removed" | "context";
  text: string;
  oldLine: number | null;
  newLine: number | null;
}

const HUNK = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

/// The patch drawn line by line with its old and new line numbers.
export function patchLines(patch: string): PatchLine[] {
  const lines = patch.split("\n");
  if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  const out: PatchLine[] = [];
  let oldLine = 0;
  let newLine = 0;
  let inHunk = false;
  for (const text of lines) {
    const hunk = HUNK.exec(text);
    if (hunk) {
      oldLine = Number(hunk[1]);
      newLine = Number(hunk[2]);
      inHunk = true;
      out.push({ kind: "hunk", text, oldLine: null, newLine: null });
    } else if (!inHunk || text.startsWith("\\")) {
      out.push({ kind: "note", text, oldLine: null, newLine: null });
    } else if (text.startsWith("+")) {
      out.push({ kind: "added", text, oldLine: null, newLine: newLine++ });
    } else if (text.startsWith("-")) {
      out.push({ kind: "removed", text, oldLine: oldLine++, newLine: null });
    } else {
      out.push({ kind: "context", text, oldLine: oldLine++, newLine: newLine++ });
    }
  }
  return out;
}

/// The pull-request view's error text below "Could not read the pull request".
export function lookupErrorText(kind: IpcErrorKind, message: string): string {
  switch (kind) {
    case "ghNotInstalled": return "Install the GitHub CLI (gh) to see pull requests here.";
    case "ghNotLoggedIn": return "Run gh auth login in a terminal, then refresh.";
    case "ghNoRemote": return "This repository has no GitHub remote.";
    case "pullRequest": return message;
    default: return "Something went wrong while reading the pull request.";
  }
}

/// A failed generation or creation in the create form.
export function createErrorText(kind: IpcErrorKind, message: string, generating: boolean): string {
  switch (kind) {
    case "ghNotInstalled": return "Install the GitHub CLI (gh) to create pull requests.";
    case "ghNotLoggedIn": return "Run gh auth login in a terminal, then try again.";
    case "invalidPullRequest": return "The title, description or base branch is not valid.";
    case "pullRequestExists": return "This branch already has a pull request. Refresh to see it.";
    case "noDifference": return "This branch has no commits beyond its base.";
    default: return `${generating ? "Could not generate the text" : "Could not create the pull request"}: ${message}`;
  }
}

/// A failed repository creation in the create-remote dialog.
export function remoteErrorText(kind: IpcErrorKind, message: string): string {
  switch (kind) {
    case "ghNotInstalled": return "Install the GitHub CLI (gh) to create repositories.";
    case "ghNotLoggedIn": return "Run gh auth login in a terminal, then try again.";
    case "invalidRepoName": return "The account or repository name has characters GitHub does not allow.";
    case "remoteNameTaken": return "A repository with that name already exists on this account.";
    case "remoteAlreadyExists": return "This repository already has a remote named origin.";
    default: return `Could not create the repository: ${message}`;
  }
}

export function isValidOwner(owner: string): boolean {
  return /^[A-Za-z0-9](?:[A-Za-z0-9-]{0,37}[A-Za-z0-9])?$/.test(owner);
}

export function isValidRepoName(name: string): boolean {
  return /^[A-Za-z0-9._-]{1,100}$/.test(name) && name !== "." && name !== "..";
}

/// The prompt that hands a pull request's failing checks to an agent.
export function fixChecksPrompt(pr: PullRequest, branch: string): string {
  const failed = pr.checks.filter((c) => c.state === "failed");
  return checksFixPrompt({ number: pr.number, title: pr.title, branch, checks: failed.map((c) => ({ name: c.name, link: c.detailsUrl })) });
}

/// The file's name and the folder that holds it.
export function splitPath(path: string): { name: string; folder: string } {
  const at = path.lastIndexOf("/");
  return at < 0 ? { name: path, folder: "" } : { name: path.slice(at + 1), folder: path.slice(0, at) };
}
