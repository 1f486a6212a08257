// One catalogue state holder per mounted view, for a bot or for the profile:
// the last view, whether a request runs, the last failure's text, and whether
// loading failed. Holders tell each other when an account or grant changed,
// and a holder follows an open sign-in by polling it.
import { useEffect, useMemo } from "react";
import { errorText } from "../ipc/ipc-result";
import { createStore, type Store } from "../lib/store";
import { toastError } from "../toasts/toasts";
import { catalogApi, type CatalogRequest, type CatalogView } from "./catalog_api";
import { checkedSignInAddress } from "./catalog_rules";

export interface CatalogState {
  view: CatalogView | null;
  busy: boolean;
  problem: string;
  initialError: boolean;
}

export const BLOCKED_ADDRESS = "The browser sign-in address was blocked. Try connecting again.";
const FALLBACK_PROBLEM = "Could not update the account connection.";

// Requests after which other holders read the catalogue again, when no sign-in is left open.
const CHANGING: ReadonlySet<CatalogRequest["action"]> = new Set(["finishGitHub", "poll", "disconnect", "assign", "revoke", "revokeRepository"]);

const holders = new Set<() => void>();

/// Tells every mounted holder that the catalogue changed.
function broadcastCatalog(): void {
  for (const reload of [...holders]) reload();
}

export interface CatalogHolder {
  readonly botId: string | null;
  readonly store: Store<CatalogState>;
  /// Sends one request; answers the new view, or null when it failed or another request was running.
  run(request: CatalogRequest): Promise<CatalogView | null>;
  /// Opens the open sign-in's address again, after the address check.
  reopen(): void;
  clearProblem(): void;
  /// Loads the catalogue once, after the current event turn, and listens for changes.
  start(): void;
  close(): void;
}

export function createCatalogHolder(botId: string | null): CatalogHolder {
  const store = createStore<CatalogState>({ view: null, busy: false, problem: "", initialError: false });
  let closed = false;
  let pollTimer: ReturnType<typeof setTimeout> | null = null;
  let pollKey = "";
  const patch = (p: Partial<CatalogState>) => store.set((s) => ({ ...s, ...p }));

  const open = (url: string) => {
    catalogApi.openLink(url).catch((e) => toastError("Could not open the browser", errorText(e)));
  };

  const openPrompt = (view: CatalogView) => {
    const prompt = view.prompt!;
    const address = checkedSignInAddress(prompt.provider, prompt.url);
    if (address === null) patch({ problem: BLOCKED_ADDRESS });
    else open(address);
  };

  // A list never carries the open sign-in, which only this holder knows of:
  // dropping it would leave the flow open with nothing to finish or cancel it.
  const keepPrompt = (view: CatalogView): CatalogView => {
    const open = store.get().view?.prompt ?? null;
    return view.prompt === null && open !== null ? { ...view, prompt: open } : view;
  };

  const run = async (request: CatalogRequest): Promise<CatalogView | null> => {
    if (closed || store.get().busy) return null;
    patch({ busy: true, problem: "" });
    try {
      const view = await catalogApi.run(botId, request);
      if (CHANGING.has(request.action) && view.prompt === null) broadcastCatalog();
      if (closed) return null;
      patch({ view: request.action === "list" ? keepPrompt(view) : view, ...(request.action === "list" ? { initialError: false } : {}) });
      if (request.action === "start" && view.prompt) openPrompt(view);
      return view;
    } catch (e) {
      if (closed) return null;
      if (request.action === "list") patch({ initialError: true });
      else patch({ problem: errorText(e) || FALLBACK_PROBLEM });
      return null;
    } finally {
      if (!closed) patch({ busy: false });
    }
  };

  // While a sign-in that ends by polling is open and nothing else happens, poll it.
  const follow = () => {
    const { view, busy, problem } = store.get();
    const prompt = view?.prompt;
    const key = !closed && prompt && !prompt.needsConnectionCode && !busy && !problem ? `${prompt.id}/${prompt.retryAfterSecs}` : "";
    if (key === pollKey && (key === "" || pollTimer !== null)) return;
    if (pollTimer !== null) clearTimeout(pollTimer);
    pollTimer = null;
    pollKey = key;
    if (!prompt || key === "") return;
    const flowId = prompt.id;
    pollTimer = setTimeout(() => {
      pollTimer = null;
      pollKey = "";
      void run({ action: "poll", flowId });
    }, Math.max(1, prompt.retryAfterSecs) * 1000);
  };
  let stopFollowing = () => {};
  let first: ReturnType<typeof setTimeout> | undefined;

  const reload = () => {
    if (!store.get().busy) void run({ action: "list" });
  };

  return {
    botId,
    store,
    run,
    reopen() {
      const view = store.get().view;
      if (view?.prompt) openPrompt(view);
    },
    clearProblem: () => patch({ problem: "" }),
    start() {
      if (closed) return;
      holders.add(reload);
      stopFollowing = store.subscribe(follow);
      first = setTimeout(() => void run({ action: "list" }), 0);
    },
    close() {
      closed = true;
      clearTimeout(first);
      if (pollTimer !== null) clearTimeout(pollTimer);
      pollTimer = null;
      holders.delete(reload);
      stopFollowing();
    },
  };
}

/// A holder that lives as long as the component, made afresh for another bot.
export function useCatalogHolder(botId: string | null): CatalogHolder {
  const holder = useMemo(() => createCatalogHolder(botId), [botId]);
  useEffect(() => {
    holder.start();
    return () => holder.close();
  }, [holder]);
  return holder;
}
