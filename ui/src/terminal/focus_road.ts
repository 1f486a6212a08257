// Ctrl+Shift+F moves the focus between a terminal screen and the rest. A
// terminal keeps Tab for its program, so this is the keyboard's way out: back
// to where the shortcut came from, or, when the focus came in some other way
// (Tab, a click), on to the next control after the screen, so moving forward
// through the window goes on past the terminal. That control is never a text
// field: the shortcut does nothing in one, so it would not lead back.
import { focusWithRing } from "../components/focus_ring";

const FOCUSABLE =
  'a[href], button:not([disabled]), select:not([disabled]), input[type="checkbox"]:not([disabled]), input[type="radio"]:not([disabled]), [tabindex]:not([tabindex="-1"]):not(input, textarea, [contenteditable])';

/// Focuses the first control after `box` that takes the focus and is not a
/// text field; false when none does.
export function focusAfter(box: HTMLElement): boolean {
  for (const el of box.ownerDocument.querySelectorAll<HTMLElement>(FOCUSABLE)) {
    if (box.contains(el) || !(box.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING)) continue;
    if (el.closest("[inert], [hidden]")) continue;
    // A control that is not drawn refuses the focus: try the next one.
    focusWithRing(el);
    if (box.ownerDocument.activeElement === el) return true;
  }
  return false;
}

export function createFocusToggle(box: HTMLElement, screen: { focus(): void; blur(): void }) {
  // Where the shortcut took the focus from, while it is in the screen.
  let back: HTMLElement | null = null;
  let moving = false;
  return {
    /// For the box's focusin: focus that came in another way forgets the way back.
    onFocusIn() {
      if (!moving) back = null;
    },
    toggle(): boolean {
      const doc = box.ownerDocument;
      if (!box.contains(doc.activeElement)) {
        const from = doc.activeElement as HTMLElement | null;
        moving = true;
        try {
          screen.focus();
        } finally {
          moving = false;
        }
        back = from && from !== doc.body ? from : null;
        return true;
      }
      const to = back;
      back = null;
      screen.blur();
      if (to?.isConnected) {
        focusWithRing(to);
        if (doc.activeElement === to) return true;
      }
      focusAfter(box);
      return true;
    },
  };
}
