// The Browser section of the right panel against a scripted backend: the
// selected worktree's pages with their pictures, kept up to date by the
// events, and the page actions with their failures.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { workspace } from "../projects/instance";
import { Toasts } from "../toasts/Toasts";
import { BrowserMain } from "./BrowserMain";
import { BrowserPanel } from "./BrowserPanel";
import { browserStore } from "./browser_store";
import { eventHandlers } from "../main_window/event_handlers";
import { browserState, ipcError, kit, named, pageInfo, resetKit } from "./browser_test_kit";

const row = (id: number) => document.querySelector<HTMLElement>(`[data-page="${id}"]`);

function renderPanel() {
  return render(<><BrowserPanel /><BrowserMain /><Toasts /></>);
}

beforeEach(() => {
  resetKit();
  kit.answers.browser_pages = () => [pageInfo(1, "/w"), pageInfo(2, "/other"), pageInfo(3, "/w", { detached: true, title: "" })];
  kit.answers.browser_thumbnails = () => [{ page: 1, png: "iVBORw0KGgo=" }, { page: 2, png: "AAAA" }];
  act(() => workspace.selectWorktree("/w"));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the page list", () => {
  it("lists the worktree's own pages with their pictures and follows the events", async () => {
    renderPanel();
    await waitFor(() => expect(row(1)).toBeTruthy());
    expect(row(2)).toBeNull();
    expect(row(1)!.querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo=");
    expect(row(3)!.querySelector("img")).toBeNull();
    expect(within(row(3)!).getByText("https://example.com/3")).toBeTruthy();

    act(() => eventHandlers["browser-thumbnail-changed"]!({ page: 3, png: "R0lGOD==" }));
    expect(row(3)!.querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,R0lGOD==");

    act(() => eventHandlers["browser-pages-changed"]!({ pages: [pageInfo(3, "/w"), pageInfo(4, "/w", { title: "Fresh" })] }));
    expect(row(1)).toBeNull();
    expect(within(row(4)!).getByText("Fresh")).toBeTruthy();
    expect(browserStore.get().thumbnails[1]).toBeUndefined();
    // A picture made just before the close, sent after the new list, is not kept.
    act(() => eventHandlers["browser-thumbnail-changed"]!({ page: 1, png: "AAAA" }));
    expect(browserStore.get().thumbnails[1]).toBeUndefined();
  });

  it("shows, closes, detaches and brings back pages", async () => {
    kit.answers.browser_page_show = (a) => browserState({ page: a.page as number });
    renderPanel();
    await waitFor(() => expect(row(1)).toBeTruthy());
    fireEvent.click(within(row(1)!).getByLabelText("Show Page 1"));
    await waitFor(() => expect(screen.getByLabelText("Address")).toBeTruthy());
    expect(named("browser_page_show")).toEqual([{ page: 1 }]);
    expect(row(1)!.getAttribute("aria-current")).toBe("true");

    fireEvent.click(within(row(1)!).getByText("Open in a separate window"));
    fireEvent.click(within(row(3)!).getByText("Bring back to the main window"));
    fireEvent.click(within(row(1)!).getByLabelText("Close Page 1"));
    await waitFor(() => expect(named("browser_page_close")).toEqual([{ page: 1 }]));
    expect(named("browser_page_detach")).toEqual([{ page: 1 }]);
    expect(named("browser_page_attach")).toEqual([{ page: 3 }]);
  });

  it("shows the view over the worktree its page belongs to", async () => {
    kit.answers.browser_page_show = (a) => browserState({ page: a.page as number });
    renderPanel();
    await waitFor(() => expect(row(1)).toBeTruthy());
    fireEvent.click(within(row(1)!).getByLabelText("Show Page 1"));
    await waitFor(() => expect(screen.getByLabelText("Address")).toBeTruthy());
    act(() => workspace.selectWorktree("/other"));
    expect(screen.queryByLabelText("Address")).toBeNull();
    act(() => workspace.selectWorktree("/w"));
    expect(screen.getByLabelText("Address")).toBeTruthy();
  });

  it("makes a new page for the selected worktree and opens the view on it", async () => {
    kit.answers.browser_page_new = () => pageInfo(5, "/w");
    kit.answers.browser_state = () => browserState({ page: 5, url: "" });
    renderPanel();
    fireEvent.click(screen.getByText("New page"));
    await waitFor(() => expect(screen.getByLabelText("Address")).toBeTruthy());
    expect(named("browser_page_new")).toEqual([{ worktreePath: "/w", url: null }]);
    expect(browserStore.get().state?.page).toBe(5);
  });

  it("shows a failed action as a notice", async () => {
    kit.answers.browser_page_new = () => { throw ipcError("browser", "the browser engine stopped"); };
    kit.answers.browser_page_detach = () => { throw ipcError("browser", "could not open the browser window: no display"); };
    renderPanel();
    fireEvent.click(screen.getByText("New page"));
    expect(await screen.findByText("the browser engine stopped")).toBeTruthy();
    expect(screen.getByText("Could not open a new page")).toBeTruthy();
    expect(screen.queryByLabelText("Address")).toBeNull();
    await waitFor(() => expect(row(1)).toBeTruthy());
    fireEvent.click(within(row(1)!).getByText("Open in a separate window"));
    expect(await screen.findByText("could not open the browser window: no display")).toBeTruthy();
  });

  it.each([
    ["browserEngineMissing", "The browser needs its engine"],
    ["browserEngineOutdated", "The browser engine needs an update"],
  ])("opens the view on the engine card for %s", async (kind, title) => {
    kit.answers.browser_page_new = () => { throw ipcError(kind, "the browser engine is not installed"); };
    renderPanel();
    fireEvent.click(screen.getByText("New page"));
    expect(await screen.findByText(title)).toBeTruthy();
    // The card says it in its own words; the failure's text would only repeat it.
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.querySelector("[data-browser-page-area]")).toBeNull();
  });
});
