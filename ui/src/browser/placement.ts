// Where the native page view goes. It lies above the web content, so the
// page area measures itself whenever the layout may have changed and tells
// the backend only when the outcome changes: a rectangle to cover, or
// nothing (hidden).

export interface PageRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/// null: the view is to be hidden.
export type Placement = PageRect | null;

// Web content that floats over the page area: the native view cannot be
// drawn under it, so it hides while one is open.
const COVERING = '[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]';
const OVERLAY = '[data-browser-overlay="true"]';

/// The elements marked as lying over the page area.
export function overlayElements(doc: Document = document): Element[] {
  return [...doc.querySelectorAll(OVERLAY)];
}

/// The rectangle the page area leaves for the view: its left and top edges,
/// its height, and its width cut at the leftmost overlay element's left edge.
export function measurePlacement(area: Element | null, doc: Document = document): Placement {
  if (!area || !area.isConnected) return null;
  if (doc.querySelector(COVERING)) return null;
  const box = area.getBoundingClientRect();
  let right = box.right;
  for (const overlay of overlayElements(doc)) {
    right = Math.min(right, overlay.getBoundingClientRect().left);
  }
  const width = Math.max(0, right - box.left);
  if (width === 0 || box.height <= 0) return null;
  return { x: box.left, y: box.top, width, height: box.height };
}

export function samePlacement(a: Placement, b: Placement): boolean {
  if (a === null || b === null) return a === b;
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

export interface PlacementCalls {
  place(page: number, rect: PageRect): void;
  hide(): void;
}

/// Follows one page's placement: `update` with each new measure calls the
/// backend only on a change; `end` hides the view once, for an unmount or a
/// change of page. The unmount's cleanup can run a frame after the area left
/// the page; that frame's measure has hidden the view already, and `end`
/// does not again.
export function createPlacer(page: number, calls: PlacementCalls) {
  let last: Placement = null;
  return {
    update(next: Placement) {
      if (samePlacement(next, last)) return;
      last = next;
      if (next) calls.place(page, next);
      else calls.hide();
    },
    end() {
      if (last !== null) calls.hide();
      last = null;
    },
  };
}
