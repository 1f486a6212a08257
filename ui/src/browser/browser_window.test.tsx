// A page window ("index.html?window=browser&page=4") against a scripted
// backend: only the browser view of its page, which it reads, places and
// follows; its history buttons first make that page the shown one, since the
// shown-page commands act on that one.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { chooseRoot } from "../shell/root";
import { browserState, emit, kit, named, placements, resetKit } from "./browser_test_kit";

beforeEach(() => {
  resetKit();
  kit.answers.browser_page_state = (a) => browserState({ page: a.page as number, detached: true, url: "https://four.test/" });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("a page window", () => {
  it("shows and places only its own page and follows that page's state", async () => {
    render(<App root={chooseRoot("?window=browser&page=4", "browser-page-4")} />);
    const address = (await screen.findByLabelText("Address")) as HTMLInputElement;
    await waitFor(() => expect(address.value).toBe("https://four.test/"));
    expect(named("browser_page_state")).toEqual([{ page: 4 }]);
    expect(named("browser_state")).toEqual([]);
    expect(screen.queryByLabelText("Close the browser view")).toBeNull();
    expect(document.querySelector("[data-projects-panel], .main-window")).toBeNull();
    await waitFor(() => expect(placements()).toEqual(["place 4 10,40 600x400"]));

    await waitFor(() => expect(kit.listeners.get("browser-state-changed")?.length).toBe(1));
    emit("browser-state-changed", { state: browserState({ page: 3, url: "https://three.test/" }) });
    emit("browser-state-changed", { state: browserState({ page: null, url: "" }) });
    expect(address.value).toBe("https://four.test/");
    emit("browser-state-changed", { state: browserState({ page: 4, detached: true, url: "https://four.test/next", canGoBack: true }) });
    expect(address.value).toBe("https://four.test/next");

    fireEvent.click(screen.getByLabelText("Back"));
    await waitFor(() => expect(named("browser_back")).toHaveLength(1));
    const order = kit.calls.map(([c]) => c).filter((c) => c === "browser_page_show" || c === "browser_back");
    expect(order).toEqual(["browser_page_show", "browser_back"]);
    expect(named("browser_page_show")).toEqual([{ page: 4 }]);
  });

  it("hides its view when the window's root goes", async () => {
    const view = render(<App root={{ kind: "browser", page: 4 }} />);
    await waitFor(() => expect(placements()).toHaveLength(1));
    act(() => view.unmount());
    await waitFor(() => expect(placements()).toEqual(["place 4 10,40 600x400", "hide"]));
  });
});
