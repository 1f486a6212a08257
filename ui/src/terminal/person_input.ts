// What reaches a terminal from the page: everything xterm.js emits goes to the
// program, but only the person's own keys, pastes and clicks count as seeing
// it. xterm.js also emits reports by itself, a focus report when the screen
// gains focus (as after a restart) and mouse reports, which must not turn a
// finished agent's Done into Idle.
import type { Terminal } from "@xterm/xterm";

const PERSON_EVENTS = ["keydown", "paste", "mousedown"] as const;

/// Sends what `term` emits to `type`, and calls `seen` when the person presses
/// a key, pastes or clicks on the opened screen. Returns the function that
/// stops both.
export function followInput(term: Terminal, type: (text: string) => void, seen: () => void): () => void {
  const data = term.onData(type);
  const element = term.element;
  const turned = () => seen();
  for (const name of PERSON_EVENTS) element?.addEventListener(name, turned, true);
  return () => {
    data.dispose();
    for (const name of PERSON_EVENTS) element?.removeEventListener(name, turned, true);
  };
}
