// jsdom lays nothing out. This gives the conversation box a height and each
// row and note one, so the windowed list picks its rows; scrolling the box
// moves it, clamped and announced by a scroll event, and an observed element's
// size is reported after the frame it was drawn in, as a browser does.

export interface ChatLayout {
  /// The box's height and every row's, in pixels.
  box: number;
  row: number;
}

function height(el: Element, row: number): number {
  if (el.classList.contains("chat-spacer")) return parseFloat((el as HTMLElement).style.height) || 0;
  if (el.classList.contains("chat-message") || el.classList.contains("chat-note")) return row;
  let sum = 0;
  for (const child of el.children) sum += height(child, row);
  return sum;
}

// Sizes never change here: an element is reported once, a frame after it is observed.
function resizeObserver(row: number) {
  return class {
    private waiting = new Set<Element>();
    constructor(private readonly report: ResizeObserverCallback) {}
    observe(el: Element) {
      this.waiting.add(el);
      requestAnimationFrame(() => {
        if (!this.waiting.delete(el)) return;
        const size = { blockSize: height(el, row), inlineSize: 0 };
        const entry = { target: el, borderBoxSize: [size], contentBoxSize: [size], contentRect: { height: size.blockSize, width: 0 } };
        this.report([entry as unknown as ResizeObserverEntry], this as unknown as ResizeObserver);
      });
    }
    unobserve(el: Element) { this.waiting.delete(el); }
    disconnect() { this.waiting.clear(); }
  };
}

/// Lays out the conversation until the returned function is called.
export function layOutConversation({ box, row }: ChatLayout): () => void {
  const observer = Object.getOwnPropertyDescriptor(window, "ResizeObserver");
  Object.defineProperty(window, "ResizeObserver", { configurable: true, writable: true, value: resizeObserver(row) });
  const proto = HTMLElement.prototype;
  const names = ["offsetHeight", "offsetTop", "clientHeight", "scrollHeight", "scrollTop", "scrollTo"] as const;
  const saved = names.map((n) => [n, Object.getOwnPropertyDescriptor(Element.prototype, n) ?? Object.getOwnPropertyDescriptor(proto, n)] as const);
  const isBox = (el: Element) => el.classList.contains("bot-conversation");
  const tops = new WeakMap<Element, number>();
  const maxTop = (el: Element) => Math.max(0, height(el, row) - box);
  const scrollTo = (el: Element, top: number) => {
    const next = Math.min(Math.max(0, Math.round(top)), maxTop(el));
    if (next === (tops.get(el) ?? 0)) return;
    tops.set(el, next);
    queueMicrotask(() => el.dispatchEvent(new Event("scroll")));
  };
  Object.defineProperties(proto, {
    offsetHeight: { configurable: true, get(this: HTMLElement) { return height(this, row); } },
    offsetTop: {
      configurable: true,
      get(this: HTMLElement) {
        let top = 0;
        for (let s = this.previousElementSibling; s; s = s.previousElementSibling) top += height(s, row);
        return top;
      },
    },
    clientHeight: { configurable: true, get(this: HTMLElement) { return isBox(this) ? box : 0; } },
    scrollHeight: { configurable: true, get(this: HTMLElement) { return isBox(this) ? Math.max(box, height(this, row)) : 0; } },
    scrollTop: {
      configurable: true,
      get(this: HTMLElement) { return Math.min(tops.get(this) ?? 0, isBox(this) ? maxTop(this) : 0); },
      set(this: HTMLElement, top: number) { scrollTo(this, top); },
    },
    scrollTo: {
      configurable: true,
      value(this: HTMLElement, to: ScrollToOptions | number, y?: number) { scrollTo(this, typeof to === "number" ? (y ?? 0) : (to.top ?? 0)); },
    },
  });
  return () => {
    if (observer) Object.defineProperty(window, "ResizeObserver", observer);
    else delete (window as { ResizeObserver?: unknown }).ResizeObserver;
    for (const [name, descriptor] of saved) {
      delete (proto as unknown as Record<string, unknown>)[name];
      if (descriptor && !Object.getOwnPropertyDescriptor(Element.prototype, name)) Object.defineProperty(proto, name, descriptor);
    }
  };
}
