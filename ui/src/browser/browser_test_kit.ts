// What the browser's view tests share: a scripted backend that records its
// calls, states and pages as the backend writes them, boxes for the page
// area and overlays (the test page lays nothing out) with the resize
// observers a laid-out page would call, and a wait for frames.
import { act } from "@testing-library/preact";
import { vi } from "vitest";
import { setInvoke } from "../ipc/invoke";
import { setShellBridge } from "../lib/shell_bridge";
import { toastStore } from "../toasts/toasts";
import type { BrowserPageInfo, BrowserState } from "./browser_api";
import { browserStore, initialBrowserState, setWindowPage } from "./browser_store";

export type Call = [string, Record<string, unknown>];

export const kit = {
  calls: [] as Call[],
  answers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  listeners: new Map<string, ((p: unknown) => void)[]>(),
  area: { x: 10, y: 40, width: 600, height: 400 },
  overlays: new Map<Element, number>(),
};

export function browserState(over: Partial<BrowserState> = {}): BrowserState {
  return {
    status: "running", url: "https://example.com/", title: "Example", loading: false, canGoBack: false,
    canGoForward: false, error: null, detached: false, page: 3, ...over,
  };
}

export function pageInfo(id: number, worktreePath: string, over: Partial<BrowserPageInfo> = {}): BrowserPageInfo {
  return {
    id, owner: { kind: "workspace", worktreePath }, url: `https://example.com/${id}`, title: `Page ${id}`, loading: false,
    agent: null, detached: false, agentPage: false, holder: "agent", ...over,
  };
}

export function ipcError(kind: string, message: string) {
  return { kind, message };
}

export function named(command: string): Record<string, unknown>[] {
  return kit.calls.filter(([c]) => c === command).map(([, a]) => a);
}

/// The placement calls alone, in order.
export function placements(): string[] {
  return kit.calls
    .filter(([c]) => c === "browser_place" || c === "browser_hide")
    .map(([c, a]) => (c === "browser_hide" ? "hide" : `place ${a.page} ${a.x},${a.y} ${a.width}x${a.height}`));
}

export function emit(event: string, payload: unknown): void {
  act(() => kit.listeners.get(event)?.forEach((h) => h(payload)));
}

/// Resolves once `n` more animation frames have run.
export async function frames(n: number): Promise<void> {
  for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r));
}

function box(x: number, y: number, width: number, height: number): DOMRect {
  return { x, y, width, height, left: x, top: y, right: x + width, bottom: y + height, toJSON: () => ({}) } as DOMRect;
}

// The test page has no layout, so no size changes by itself: `resizeArea` says when it does.
const resizeObservers = new Set<{ callback: ResizeObserverCallback; targets: Set<Element>; self: ResizeObserver }>();

class KitResizeObserver {
  private entry;
  constructor(callback: ResizeObserverCallback) {
    this.entry = { callback, targets: new Set<Element>(), self: this as unknown as ResizeObserver };
    resizeObservers.add(this.entry);
  }
  observe(target: Element) { this.entry.targets.add(target); }
  unobserve(target: Element) { this.entry.targets.delete(target); }
  disconnect() {
    this.entry.targets.clear();
    resizeObservers.delete(this.entry);
  }
}

/// Gives the page area a new box, telling the resize observers that follow it.
export function resizeArea(next: typeof kit.area): void {
  kit.area = next;
  for (const { callback, targets, self } of [...resizeObservers]) {
    const hit = [...targets].filter((el) => el.matches("[data-browser-page-area]"));
    if (hit.length > 0) callback(hit.map((target) => ({ target }) as ResizeObserverEntry), self);
  }
}

export function resetKit(): void {
  resizeObservers.clear();
  vi.stubGlobal("ResizeObserver", KitResizeObserver);
  kit.calls = [];
  kit.answers = {};
  kit.listeners.clear();
  kit.area = { x: 10, y: 40, width: 600, height: 400 };
  kit.overlays = new Map();
  toastStore.set([]);
  setWindowPage(null);
  browserStore.set(initialBrowserState());
  setShellBridge({
    listen: async (event, handler) => {
      kit.listeners.set(event, [...(kit.listeners.get(event) ?? []), handler]);
      return () => kit.listeners.set(event, (kit.listeners.get(event) ?? []).filter((h) => h !== handler));
    },
  });
  setInvoke(async (command, args) => {
    kit.calls.push([command, args as Record<string, unknown>]);
    const answer = kit.answers[command];
    if (answer) return answer(args as Record<string, unknown>);
    switch (command) {
      case "browser_pages": return [];
      case "browser_thumbnails": return [];
      case "browser_state": return browserStore.get().state ?? browserState({ page: null });
      default: return null;
    }
  });
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    if (this.matches("[data-browser-page-area]")) return box(kit.area.x, kit.area.y, kit.area.width, kit.area.height);
    const left = kit.overlays.get(this);
    return left === undefined ? box(0, 0, 0, 0) : box(left, 0, 100, 50);
  });
}

/// An element marked as lying over the page area, its left edge at `left`.
export function addOverlay(left: number): HTMLElement {
  const el = document.createElement("div");
  el.setAttribute("data-browser-overlay", "true");
  document.body.append(el);
  kit.overlays.set(el, left);
  return el;
}
