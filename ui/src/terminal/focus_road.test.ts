import { afterEach, describe, expect, it } from "vitest";
import { createFocusToggle } from "./focus_road";

// The window around a terminal: a control before it, the screen (which takes
// the focus in its own text area, as the terminal does), a control that is
// hidden and then the changes panel's first button.
function layout() {
  document.body.innerHTML = `
    <button id="menu">New terminal</button>
    <div id="box" data-terminal><textarea id="input"></textarea></div>
    <div hidden><button id="gone">Hidden</button></div>
    <input id="summary" placeholder="Summary">
    <button id="stage">Stage</button>`;
  const el = (id: string) => document.getElementById(id) as HTMLElement;
  const input = el("input");
  const road = createFocusToggle(el("box"), { focus: () => input.focus(), blur: () => input.blur() });
  el("box").addEventListener("focusin", () => road.onFocusIn());
  return { el, input, road };
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("the terminal's way out", () => {
  it("goes on to the next control after the terminal, past text fields, when the focus came in by Tab or a click", () => {
    const { el, input, road } = layout();
    el("menu").focus();
    input.focus();
    expect(road.toggle()).toBe(true);
    expect(document.activeElement).toBe(el("stage"));
    expect(el("stage").hasAttribute("data-focus-ring")).toBe(true);
  });

  it("goes back where the shortcut came from, and the ring leaves with the focus", () => {
    const { el, input, road } = layout();
    el("stage").focus();
    road.toggle();
    expect(document.activeElement).toBe(input);
    road.toggle();
    expect(document.activeElement).toBe(el("stage"));
    el("menu").focus();
    expect(el("stage").hasAttribute("data-focus-ring")).toBe(false);
  });

  it("forgets the way back once the focus left and came in another way", () => {
    const { el, input, road } = layout();
    el("menu").focus();
    road.toggle();
    el("stage").focus();
    input.focus();
    road.toggle();
    expect(document.activeElement).toBe(el("stage"));
  });
});
