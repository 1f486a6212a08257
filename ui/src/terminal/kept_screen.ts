// The xterm.js screen of the terminal view, kept for the page's life: a
// screen made and disposed each time the last terminal closed and a new one
// opened left its disposed terminal resident in the page, about a quarter
// MiB each time.
import type { Terminal } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";
import type { xtermLook } from "./theme";

/// The xterm.js screen and its fit addon.
export interface XtermScreen {
  term: Terminal;
  fit: FitAddon;
  /// A session has been shown on it, so the next one starts with a reset.
  used: boolean;
}

// The screen no view shows, waiting for the next one.
let spare: XtermScreen | null = null;

/// A screen shown in `parent`: the spare one moved there, else a new one.
export async function takeScreen(parent: HTMLElement, look?: ReturnType<typeof xtermLook>): Promise<XtermScreen> {
  const kept = spare;
  spare = null;
  if (kept?.term.element) {
    parent.appendChild(kept.term.element);
    return kept;
  }
  // The terminal library and its style load with the first screen that shows one.
  const [{ Terminal }, { FitAddon }] = await Promise.all([
    import("@xterm/xterm"),
    import("@xterm/addon-fit"),
    import("@xterm/xterm/css/xterm.css"),
  ]);
  const term = new Terminal({ ...(look ?? {}), allowProposedApi: false, convertEol: false });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(parent);
  return { term, fit, used: false };
}

/// No view shows `screen` any more: it waits, out of the page, for the next
/// one; a second one (two views at once) is disposed.
export function releaseScreen(screen: XtermScreen): void {
  screen.term.element?.remove();
  if (spare && spare !== screen) screen.term.dispose();
  else spare = screen;
}
