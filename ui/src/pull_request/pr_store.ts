// What the pull-request panel knows per worktree path, for the life of the
// window: the pull request, the create form with the user's draft of it, and
// the discussion. A late answer only updates its own worktree's entry.
import type { IpcErrorKind } from "../ipc/generated";
import { IpcRequestError, errorText } from "../ipc/ipc-result";
import { createStore } from "../lib/store";
import { prCommands, type Discussion, type PrCommands, type PullRequest, type PullRequestForm } from "./pr_api";

export interface Failure { kind: IpcErrorKind; message: string }
export type Loaded<T> = { status: "loading" } | { status: "ready"; value: T } | { status: "error"; error: Failure };

export interface FormDraft { base: string | null; title: string | null; body: string; draft: boolean }
export const EMPTY_DRAFT: FormDraft = { base: null, title: null, body: "", draft: false };

export interface DiscussionEntry { discussion: Discussion | null; readAt: number; error: string | null }

export interface PrState {
  pulls: Record<string, Loaded<PullRequest | null>>;
  forms: Record<string, Loaded<PullRequestForm>>;
  drafts: Record<string, FormDraft>;
  discussions: Record<string, DiscussionEntry>;
  /// Worktrees with an action on their pull request under way: every view of it waits.
  acting: Record<string, boolean>;
}

/// The kind and text of anything a command threw; a failure without a kind counts as internal.
export function failureOf(e: unknown): Failure {
  return e instanceof IpcRequestError ? { kind: e.kind, message: e.message } : { kind: "internal", message: errorText(e) };
}

export function createPrStore(api: PrCommands = prCommands, now: () => number = Date.now) {
  const store = createStore<PrState>({ pulls: {}, forms: {}, drafts: {}, discussions: {}, acting: {} });
  const put = <K extends keyof PrState>(key: K, path: string, value: PrState[K][string]) =>
    store.set((s) => ({ ...s, [key]: { ...s[key], [path]: value } }));

  async function loadPullRequest(path: string): Promise<void> {
    if (!store.get().pulls[path]) put("pulls", path, { status: "loading" });
    try {
      put("pulls", path, { status: "ready", value: await api.getPullRequest(path) });
    } catch (e) {
      put("pulls", path, { status: "error", error: failureOf(e) });
    }
  }

  async function retryPullRequest(path: string): Promise<void> {
    put("pulls", path, { status: "loading" });
    await loadPullRequest(path);
  }

  async function loadForm(path: string): Promise<void> {
    if (!store.get().forms[path]) put("forms", path, { status: "loading" });
    try {
      put("forms", path, { status: "ready", value: await api.getPullRequestForm(path) });
    } catch (e) {
      put("forms", path, { status: "error", error: failureOf(e) });
    }
  }

  async function loadDiscussion(path: string, number: number): Promise<void> {
    try {
      const discussion = await api.getPullRequestDiscussion(path, number);
      put("discussions", path, { discussion, readAt: now(), error: null });
    } catch (e) {
      const before = store.get().discussions[path];
      put("discussions", path, { discussion: before?.discussion ?? null, readAt: before?.readAt ?? now(), error: errorText(e) });
    }
  }

  function draftOf(path: string): FormDraft {
    return store.get().drafts[path] ?? EMPTY_DRAFT;
  }

  function setDraft(path: string, patch: Partial<FormDraft>): void {
    put("drafts", path, { ...draftOf(path), ...patch });
  }

  function clearDraft(path: string): void {
    store.set((s) => {
      const drafts = { ...s.drafts };
      delete drafts[path];
      return { ...s, drafts };
    });
  }

  function setActing(path: string, acting: boolean): void {
    put("acting", path, acting);
  }

  return { store, loadPullRequest, retryPullRequest, loadForm, loadDiscussion, draftOf, setDraft, clearDraft, setActing };
}

export const prStore = createPrStore();
