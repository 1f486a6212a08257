// The prepared GitHub review a "githubReview" card carries, in the shape the
// card shows; a card without a whole review shows none.

export type ReviewSide = "LEFT" | "RIGHT";

export interface ReviewComment {
  path: string;
  line: number;
  side: ReviewSide;
  body: string;
}

export interface PreparedReview {
  repository: string;
  number: number;
  head: string;
  body: string;
  comments: ReviewComment[];
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function comment(v: unknown): ReviewComment | null {
  if (!isObject(v)) return null;
  const { path, line, side, body } = v;
  if (typeof path !== "string" || typeof line !== "number" || typeof body !== "string") return null;
  if (side !== "LEFT" && side !== "RIGHT") return null;
  return { path, line, side, body };
}

/// The review shown on the card, or null when the card's review does not read.
export function preparedReview(value: unknown): PreparedReview | null {
  if (!isObject(value) || typeof value.repository !== "string" || !isObject(value.review)) return null;
  const { number, revision, draft } = value.review;
  if (typeof number !== "number" || !isObject(revision) || typeof revision.headSha !== "string") return null;
  if (!isObject(draft) || typeof draft.body !== "string") return null;
  const listed = draft.comments === undefined ? [] : draft.comments;
  if (!Array.isArray(listed)) return null;
  const comments = listed.map(comment);
  if (comments.some((c) => c === null)) return null;
  return { repository: value.repository, number, head: revision.headSha, body: draft.body, comments: comments as ReviewComment[] };
}

/// The head commit as GitHub shows it in short.
export const shortHead = (head: string): string => head.slice(0, 7);
