// A real xterm.js screen whose program asked for focus and mouse reports: the
// reports the screen sends by itself reach the program but are not the person
// turning to the terminal; a key, a paste and a click are.
import { Terminal } from "@xterm/xterm";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { followInput } from "./person_input";

beforeAll(() => {
  // jsdom has no media queries; xterm.js asks one for the device pixel ratio.
  window.matchMedia ??= ((media: string) => ({
    matches: false, media, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
});

let term: Terminal;
afterEach(() => term.dispose());

async function screen() {
  const box = document.createElement("div");
  document.body.append(box);
  term = new Terminal();
  const typed: string[] = [];
  let seen = 0;
  term.open(box);
  const stop = followInput(term, (text) => typed.push(text), () => seen++);
  // Focus reports, as Claude Code turns them on, and mouse reports (SGR).
  await new Promise<void>((done) => term.write("\x1b[?1004h\x1b[?1000h\x1b[?1006h", done));
  return { typed, seen: () => seen, stop, element: term.element!, textarea: term.textarea! };
}

describe("the person's input", () => {
  it("takes focus and mouse reports to the program without counting them as seen", async () => {
    const s = await screen();
    term.focus();
    term.blur();
    term.focus();
    expect(s.typed).toContain("\x1b[I");
    expect(s.typed).toContain("\x1b[O");
    const report = new MouseEvent("mousemove", { bubbles: true, clientX: 3, clientY: 3 });
    s.element.querySelector(".xterm-screen")!.dispatchEvent(report);
    expect(s.seen()).toBe(0);
  });

  it("counts a key, a paste and a click as seen, and stops when told", async () => {
    const s = await screen();
    s.textarea.dispatchEvent(new KeyboardEvent("keydown", { key: "a", keyCode: 65, bubbles: true }));
    s.textarea.dispatchEvent(new KeyboardEvent("keypress", { key: "a", charCode: 97, bubbles: true }));
    expect(s.typed.at(-1)).toBe("a");
    expect(s.seen()).toBe(1);
    s.textarea.dispatchEvent(new Event("paste", { bubbles: true }));
    expect(s.seen()).toBe(2);
    s.element.querySelector(".xterm-screen")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    expect(s.seen()).toBe(3);
    s.stop();
    s.textarea.dispatchEvent(new KeyboardEvent("keydown", { key: "b", keyCode: 66, bubbles: true }));
    expect(s.seen()).toBe(3);
  });
});
