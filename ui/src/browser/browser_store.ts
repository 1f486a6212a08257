// This window's view of the built-in browser: the state of the page its view
// shows, every owner's pages, their pictures, and the last failed action.
// The backend publishes each change as an event; the store follows them.
import { errorText, IpcRequestError } from "../ipc/ipc-result";
import type { IpcErrorKind } from "../ipc/ipc-error";
import { createStore } from "../lib/store";
import { eventHandlers } from "../main_window/event_handlers";
import { toastError } from "../toasts/toasts";
import {
  browserCommands, type BrowserControlChanged, type BrowserPageInfo, type BrowserPagesChanged, type BrowserState,
  type BrowserStateChanged, type BrowserThumbnail, type BrowserThumbnailChanged, type BrowserEngineProgress,
  type EngineProgress, type EngineStatus, type Holder,
} from "./browser_api";

export interface BrowserFailure {
  kind: IpcErrorKind | null;
  message: string;
}

export interface BrowserStoreState {
  /// The state of the page this window's view shows (null until read).
  state: BrowserState | null;
  pages: BrowserPageInfo[];
  /// Page number → PNG data URL.
  thumbnails: Record<number, string>;
  /// The last failed start, page creation or page-control command; the view
  /// shows the engine card for its kind, or its text.
  failure: BrowserFailure | null;
  /// The main window's browser view is open.
  open: boolean;
  /// The engine's last status (null until read).
  engine: EngineStatus | null;
  /// The last report of the install this window runs.
  engineProgress: EngineProgress | null;
  /// An install or removal started from this window runs.
  engineBusy: boolean;
  /// Of those, an install: it can be cancelled.
  engineInstalling: boolean;
  /// The message of the last failed engine request.
  engineError: string | null;
}

export const initialBrowserState = (): BrowserStoreState => ({
  state: null, pages: [], thumbnails: {}, failure: null, open: false,
  engine: null, engineProgress: null, engineBusy: false, engineInstalling: false, engineError: null,
});

export const browserStore = createStore<BrowserStoreState>(initialBrowserState());

/// The page a window is for: null in the main window, N in page N's own window.
let windowPage: number | null = null;

export function setWindowPage(page: number | null): void {
  windowPage = page;
}

function failureOf(e: unknown): BrowserFailure {
  return { kind: e instanceof IpcRequestError ? e.kind : null, message: errorText(e) };
}

export function isEngineFailure(f: BrowserFailure | null): boolean {
  return f?.kind === "browserEngineMissing" || f?.kind === "browserEngineOutdated";
}

export function thumbnailUrl(png: string): string {
  return `data:image/png;base64,${png}`;
}

/// Whether a published state is this window's: a page window takes its own
/// page's; the main window takes its view's, which is any state of a page
/// not in its own window, the state without a page, or the state of the page
/// it shows (which may have moved into its own window).
export function isOwnState(incoming: BrowserState, current: BrowserState | null, page: number | null): boolean {
  if (page !== null) return incoming.page === page;
  return !incoming.detached || incoming.page === null || incoming.page === (current?.page ?? null);
}

export function applyState(incoming: BrowserState): void {
  browserStore.set((s) => (isOwnState(incoming, s.state, windowPage) ? { ...s, state: incoming } : s));
}

export function applyPages(pages: BrowserPageInfo[]): void {
  const ids = new Set(pages.map((p) => p.id));
  browserStore.set((s) => {
    const thumbnails: Record<number, string> = {};
    for (const [id, url] of Object.entries(s.thumbnails)) if (ids.has(Number(id))) thumbnails[Number(id)] = url;
    return { ...s, pages, thumbnails };
  });
}

/// A picture of a page no longer listed is dropped: nothing would ever remove it.
export function applyThumbnail(page: number, png: string): void {
  browserStore.set((s) =>
    s.pages.some((p) => p.id === page) ? { ...s, thumbnails: { ...s.thumbnails, [page]: thumbnailUrl(png) } } : s,
  );
}

function applyThumbnails(list: BrowserThumbnail[]): void {
  browserStore.set((s) => {
    const thumbnails = { ...s.thumbnails };
    for (const t of list) thumbnails[t.page] = thumbnailUrl(t.png);
    return { ...s, thumbnails };
  });
}

/// Who holds a page now; the hand-back publishes no page list, only this.
export function applyControl(page: number, holder: Holder): void {
  browserStore.set((s) => ({ ...s, pages: s.pages.map((p) => (p.id === page ? { ...p, holder } : p)) }));
}

eventHandlers["browser-state-changed"] = (p) => applyState((p as BrowserStateChanged).state);
eventHandlers["browser-pages-changed"] = (p) => applyPages((p as BrowserPagesChanged).pages);
eventHandlers["browser-engine-progress"] = (p) => applyEngineProgress((p as BrowserEngineProgress).progress);
eventHandlers["browser-control-changed"] = (p) => {
  const c = p as BrowserControlChanged;
  applyControl(c.page, c.holder);
};
eventHandlers["browser-thumbnail-changed"] = (p) => {
  const t = p as BrowserThumbnailChanged;
  applyThumbnail(t.page, t.png);
};

/// Reads the view's state, the pages and their pictures.
export async function loadBrowser(): Promise<void> {
  const [state, pages, thumbnails] = await Promise.allSettled([
    windowPage === null ? browserCommands.state() : browserCommands.pageState(windowPage),
    browserCommands.pages(),
    browserCommands.thumbnails(),
  ]);
  if (state.status === "fulfilled") browserStore.set((s) => ({ ...s, state: state.value }));
  if (pages.status === "fulfilled") applyPages(pages.value);
  if (thumbnails.status === "fulfilled") applyThumbnails(thumbnails.value);
  const failed = [state, pages, thumbnails].find((r) => r.status === "rejected");
  if (failed) toastError("Could not read the browser", errorText(failed.reason));
}

export function setBrowserOpen(open: boolean): void {
  browserStore.set((s) => ({ ...s, open }));
}

/// A new page of the worktree, shown in the main view.
export async function newPage(worktreePath: string): Promise<void> {
  try {
    await browserCommands.newPage(worktreePath, null);
    const state = await browserCommands.state();
    browserStore.set((s) => ({ ...s, state, failure: null, open: true }));
  } catch (e) {
    const failure = failureOf(e);
    browserStore.set((s) => ({ ...s, failure, open: s.open || isEngineFailure(failure) }));
    if (!isEngineFailure(failure)) toastError("Could not open a new page", failure.message);
  }
}

export async function showPage(page: number): Promise<void> {
  try {
    const state = await browserCommands.showPage(page);
    browserStore.set((s) => ({ ...s, state, failure: null, open: true }));
  } catch (e) {
    toastError("Could not show the page", errorText(e));
  }
}

async function pageAction(title: string, action: () => Promise<unknown>): Promise<void> {
  try {
    await action();
  } catch (e) {
    toastError(title, errorText(e));
  }
}

export const closePage = (page: number) => pageAction("Could not close the page", () => browserCommands.closePage(page));
export const detachPage = (page: number) =>
  pageAction("Could not open the page in a separate window", () => browserCommands.detach(page));
export const attachPage = (page: number) =>
  pageAction("Could not bring the page back", async () => {
    await browserCommands.attach(page);
    setBrowserOpen(true);
  });

// The page-control commands keep their refusal as the browser's failure
// text, shown in the bar, and a success clears it. The holder and the agent
// page arrive as events.
async function controlPage(command: () => Promise<unknown>): Promise<void> {
  try {
    await command();
    browserStore.set((s) => ({ ...s, failure: null }));
  } catch (e) {
    browserStore.set((s) => ({ ...s, failure: failureOf(e) }));
  }
}

/// The person takes the agent's page; resolves once the agent's action on it has ended.
export const takeControl = (page: number) => controlPage(() => browserCommands.takeControl(page));
export const handBack = (page: number) => controlPage(() => browserCommands.handBack(page));
export const assignAgent = (page: number) => controlPage(() => browserCommands.assignAgent(page));

/// The pages a worktree owns, in page order.
export function pagesOf(pages: BrowserPageInfo[], worktreePath: string): BrowserPageInfo[] {
  return pages.filter((p) => p.owner.kind === "workspace" && p.owner.worktreePath === worktreePath);
}

/// Starts the browser with no address, as its view does when it opens.
export async function startBrowser(): Promise<void> {
  try {
    const state = await browserCommands.open();
    browserStore.set((s) => ({ ...s, state, failure: null }));
  } catch (e) {
    browserStore.set((s) => ({ ...s, failure: failureOf(e) }));
  }
}

export async function loadEngine(): Promise<void> {
  try {
    const engine = await browserCommands.engineStatus();
    browserStore.set((s) => {
      // An engine that is ready now makes older engine errors wrong, however
      // it came (another window, scripts/run); a request still running here
      // keeps its own.
      const stale = engine.state === "ready" && !s.engineBusy;
      return {
        ...s, engine,
        engineError: stale ? null : s.engineError,
        failure: stale && isEngineFailure(s.failure) ? null : s.failure,
      };
    });
  } catch (e) {
    browserStore.set((s) => ({ ...s, engineError: errorText(e) }));
  }
}

export async function installEngine(force = false): Promise<void> {
  if (browserStore.get().engineBusy) return;
  browserStore.set((s) => ({ ...s, engineBusy: true, engineInstalling: true, engineError: null, engineProgress: null }));
  try {
    const engine = await browserCommands.engineInstall(force);
    browserStore.set((s) => ({ ...s, engine, failure: null }));
    const { open, state } = browserStore.get();
    if (open && state?.status !== "running") await startBrowser();
  } catch (e) {
    browserStore.set((s) => ({ ...s, engineError: errorText(e) }));
  } finally {
    browserStore.set((s) => ({ ...s, engineBusy: false, engineInstalling: false, engineProgress: null }));
  }
}

/// Stops the install this window runs; that install then fails with its own text.
export async function cancelEngine(): Promise<void> {
  try {
    await browserCommands.engineCancel();
  } catch (e) {
    browserStore.set((s) => ({ ...s, engineError: errorText(e) }));
  }
}

export async function removeEngine(): Promise<void> {
  if (browserStore.get().engineBusy) return;
  browserStore.set((s) => ({ ...s, engineBusy: true, engineError: null }));
  try {
    const engine = await browserCommands.engineRemove();
    browserStore.set((s) => ({ ...s, engine }));
  } catch (e) {
    browserStore.set((s) => ({ ...s, engineError: errorText(e) }));
  } finally {
    browserStore.set((s) => ({ ...s, engineBusy: false }));
  }
}

export function applyEngineProgress(progress: EngineProgress): void {
  browserStore.set((s) => ({ ...s, engineProgress: progress }));
  // Every window hears an install end, wherever it was started.
  if (progress.phase === "done") void loadEngine();
}
