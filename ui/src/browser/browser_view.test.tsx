// The browser view against a scripted backend: the native view is placed
// over the page area only when the measured outcome changes, measured again
// on whatever can move the area and never while nothing changes, cut at
// overlay elements, hidden under dialogs, menus and listboxes, and hidden
// once when the area goes or shows another page; the address bar and history buttons
// send the shown-page commands and show the backend's refusal.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BrowserView } from "./BrowserView";
import { applyState, browserStore } from "./browser_store";
import { measurePlacement } from "./placement";
import { cssRules, resolveColour, themes } from "../components/css_colours";
import {
  addOverlay, browserState, frames, ipcError, kit, named, placements, resetKit, resizeArea,
} from "./browser_test_kit";

function showState(over: Parameters<typeof browserState>[0] = {}) {
  act(() => browserStore.set((s) => ({ ...s, state: browserState(over), open: true })));
}

// Read as text: the test setup leaves the style sheets empty.
const sheets = import.meta.glob("../**/*.css", { query: "?raw", import: "default", eager: true }) as Record<string, string>;

beforeEach(resetKit);
afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("measuring the page area", () => {
  const area = () => {
    const el = document.createElement("div");
    el.setAttribute("data-browser-page-area", "");
    document.body.append(el);
    return el;
  };

  it.each([
    ["no overlay", [], { x: 10, y: 40, width: 600, height: 400 }],
    ["an overlay over the right part", [400], { x: 10, y: 40, width: 390, height: 400 }],
    ["the leftmost of two overlays", [500, 300], { x: 10, y: 40, width: 290, height: 400 }],
    ["an overlay right of the area", [700], { x: 10, y: 40, width: 600, height: 400 }],
    ["an overlay left of the area", [5], null],
  ])("%s", (_name, lefts, expected) => {
    const el = area();
    lefts.forEach(addOverlay);
    expect(measurePlacement(el)).toEqual(expected);
  });

  it.each(["dialog", "alertdialog", "menu", "listbox"])("is hidden while a %s is present", (role) => {
    const el = area();
    const cover = document.createElement("ul");
    cover.setAttribute("role", role);
    document.body.append(cover);
    expect(measurePlacement(el)).toBeNull();
    cover.remove();
    expect(measurePlacement(el)).not.toBeNull();
  });

  it("is hidden for an area that is gone or has no size", () => {
    const el = area();
    el.remove();
    expect(measurePlacement(el)).toBeNull();
    expect(measurePlacement(null)).toBeNull();
    kit.area = { x: 10, y: 40, width: 0, height: 400 };
    expect(measurePlacement(area())).toBeNull();
  });
});

describe("the page area", () => {
  // The native view is laid over it once its page has drawn: a fixed white
  // showed for a frame in a window that is dark everywhere else.
  it("shows every theme's own background until the page draws over it", () => {
    const rules = Object.values(sheets).flatMap(cssRules);
    const backgrounds = rules.filter((r) => r.selector === ".browser-page-area")
      .map((r) => r.declarations.background ?? r.declarations["background-color"]).filter(Boolean);
    expect(backgrounds).toHaveLength(1);
    for (const [name, vars] of themes(rules)) {
      expect({ name, area: resolveColour(backgrounds[0], vars) }).toEqual({ name, area: resolveColour("var(--bg)", vars) });
    }
  });
});

describe("placing the native view", () => {
  it("calls the backend only when the outcome changes, and hides once at the unmount", async () => {
    showState();
    const view = render(<BrowserView />);
    await waitFor(() => expect(placements()).toEqual(["place 3 10,40 600x400"]));
    await frames(3);
    expect(placements()).toHaveLength(1);

    resizeArea({ ...kit.area, width: 500 });
    await waitFor(() => expect(placements()).toHaveLength(2));
    expect(placements()[1]).toBe("place 3 10,40 500x400");

    const menu = document.createElement("div");
    menu.setAttribute("role", "menu");
    document.body.append(menu);
    await waitFor(() => expect(placements()).toHaveLength(3));
    await frames(3);
    expect(placements().slice(2)).toEqual(["hide"]);
    menu.remove();
    await waitFor(() => expect(placements()).toHaveLength(4));
    expect(placements()[3]).toBe("place 3 10,40 500x400");

    const overlay = addOverlay(300);
    await waitFor(() => expect(placements()).toHaveLength(5));
    expect(placements()[4]).toBe("place 3 10,40 290x400");
    overlay.remove();
    await waitFor(() => expect(placements()).toHaveLength(6));

    view.unmount();
    await waitFor(() => expect(placements().slice(6)).toEqual(["hide"]));
    await frames(3);
    expect(placements()).toHaveLength(7);
  });

  it("measures nothing while nothing changes", async () => {
    showState();
    render(<BrowserView />);
    await waitFor(() => expect(placements()).toEqual(["place 3 10,40 600x400"]));
    await frames(2);
    const measures = vi.mocked(Element.prototype.getBoundingClientRect).mock.calls.length;
    await frames(5);
    expect(vi.mocked(Element.prototype.getBoundingClientRect).mock.calls.length).toBe(measures);
  });

  // Each moves the area without changing its size, which no resize observer sees.
  it.each<[string, () => void]>([
    ["an element added above it", () => document.body.prepend(document.createElement("header"))],
    ["a class set on an ancestor", () => document.body.classList.add("with-banner")],
    ["the window's resize", () => window.dispatchEvent(new Event("resize"))],
    ["a scroll", () => document.body.dispatchEvent(new Event("scroll"))],
    ["a transition's end", () => document.body.dispatchEvent(new Event("transitionend"))],
  ])("follows the area when %s moves it", async (_name, move) => {
    showState();
    render(<BrowserView />);
    await waitFor(() => expect(placements()).toEqual(["place 3 10,40 600x400"]));
    kit.area = { ...kit.area, y: 90 };
    move();
    await waitFor(() => expect(placements()).toEqual(["place 3 10,40 600x400", "place 3 10,90 600x400"]));
  });

  it("hides the view when the area shows another page, then places that one", async () => {
    showState({ page: 3 });
    render(<BrowserView />);
    await waitFor(() => expect(placements()).toEqual(["place 3 10,40 600x400"]));
    act(() => applyState(browserState({ page: 4, url: "https://example.com/4" })));
    await waitFor(() => expect(placements()).toEqual(["place 3 10,40 600x400", "hide", "place 4 10,40 600x400"]));
    expect((screen.getByLabelText("Address") as HTMLInputElement).value).toBe("https://example.com/4");
  });

  it("leaves a page that is in its own window there, and brings it back on request", async () => {
    showState({ page: 3, detached: true });
    render(<BrowserView />);
    expect(screen.getByText("This page is open in a separate window.")).toBeTruthy();
    await frames(3);
    expect(placements()).toEqual([]);
    fireEvent.click(screen.getByText("Bring it back"));
    await waitFor(() => expect(named("browser_page_attach")).toEqual([{ page: 3 }]));
  });

  it("follows the main view's state and not that of a page in another window", async () => {
    showState({ page: 3 });
    render(<BrowserView />);
    act(() => applyState(browserState({ page: 5, detached: true, url: "https://elsewhere.test/" })));
    expect((screen.getByLabelText("Address") as HTMLInputElement).value).toBe("https://example.com/");
    act(() => applyState(browserState({ page: 3, loading: true, error: "net::ERR_NAME_NOT_RESOLVED" })));
    expect(screen.getByRole("progressbar", { name: "Loading the page" })).toBeTruthy();
    expect(screen.getByText("net::ERR_NAME_NOT_RESOLVED")).toBeTruthy();
    act(() => applyState(browserState({ page: null, url: "", title: "" })));
    expect(screen.getByText("No page is shown. Open one from the Browser tab.")).toBeTruthy();
  });
});

describe("the address bar and the history buttons", () => {
  it("navigates on Enter and shows the refusal, keeping what was typed", async () => {
    kit.answers.browser_navigate = (a) => {
      if (a.url === "two words") throw ipcError("browser", "enter an http or https address");
      return null;
    };
    showState();
    render(<BrowserView />);
    const address = screen.getByLabelText("Address") as HTMLInputElement;
    fireEvent.change(address, { target: { value: "two words" } });
    fireEvent.submit(address.form!);
    expect((await screen.findByRole("alert")).textContent).toBe("enter an http or https address");
    expect(address.value).toBe("two words");

    fireEvent.change(address, { target: { value: "example.org" } });
    fireEvent.submit(address.form!);
    await waitFor(() => expect(named("browser_navigate").at(-1)).toEqual({ url: "example.org" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  it("goes back, forward, reloads and stops the shown page", async () => {
    showState({ canGoBack: true, canGoForward: false });
    render(<BrowserView />);
    expect((screen.getByLabelText("Forward") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("Back"));
    fireEvent.click(screen.getByLabelText("Reload"));
    fireEvent.click(screen.getByLabelText("Reload"), { shiftKey: true });
    await waitFor(() => expect(named("browser_reload")).toEqual([{ ignoreCache: false }, { ignoreCache: true }]));
    expect(named("browser_back")).toHaveLength(1);
    act(() => applyState(browserState({ loading: true })));
    fireEvent.click(screen.getByLabelText("Stop"));
    await waitFor(() => expect(named("browser_stop")).toHaveLength(1));
  });

  it("shows a history button's failure", async () => {
    kit.answers.browser_back = () => { throw ipcError("browser", "the browser is not running"); };
    showState({ canGoBack: true });
    render(<BrowserView />);
    fireEvent.click(screen.getByLabelText("Back"));
    expect((await screen.findByRole("alert")).textContent).toBe("the browser is not running");
  });
});
