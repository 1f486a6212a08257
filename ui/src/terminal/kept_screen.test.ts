// The terminal view's screen outlives the view: the next view shows the same
// xterm.js screen rather than a new one, so closing the last terminal and
// opening another leaves nothing behind in the page.
import { beforeAll, describe, expect, it } from "vitest";
import { releaseScreen, takeScreen } from "./kept_screen";

beforeAll(() => {
  // jsdom has no media queries; xterm.js asks one for the device pixel ratio.
  window.matchMedia ??= ((media: string) => ({
    matches: false, media, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
});

function box(): HTMLElement {
  const made = document.createElement("div");
  document.body.append(made);
  return made;
}

describe("the kept screen", () => {
  it("moves into the next view, and a second view at once gets one of its own", async () => {
    const first = box();
    const screen = await takeScreen(first);
    expect(first.contains(screen.term.element!)).toBe(true);
    screen.used = true;
    releaseScreen(screen);
    expect(first.childElementCount).toBe(0);

    const next = box();
    const again = await takeScreen(next);
    expect(again).toBe(screen);
    expect(next.contains(screen.term.element!)).toBe(true);
    expect(again.used).toBe(true);

    const other = await takeScreen(box());
    expect(other.term).not.toBe(screen.term);
    releaseScreen(again);
    releaseScreen(other);
    expect(other.term.element!.isConnected).toBe(false);
    expect(await takeScreen(box())).toBe(screen);
  });
});
