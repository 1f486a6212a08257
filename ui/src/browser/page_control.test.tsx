// The person's control of the agents' page against a scripted backend: the
// bar's controls for the shown page by its agent-page and holder facts, the
// page-control commands with their refusals kept as the browser's failure
// text, and the events that change the holder and release the agent.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { eventHandlers } from "../main_window/event_handlers";
import { workspace } from "../projects/instance";
import { BrowserPanel } from "./BrowserPanel";
import { BrowserView } from "./BrowserView";
import { HELD_STATUS } from "./PageControls";
import { agentActivityStore } from "./agent_activity";
import { browserStore } from "./browser_store";
import type { BrowserPageInfo } from "./browser_api";
import { browserState, emit, ipcError, kit, named, pageInfo, resetKit } from "./browser_test_kit";

function show(pages: BrowserPageInfo[], over: Parameters<typeof browserState>[0] = {}) {
  act(() => browserStore.set((s) => ({ ...s, state: browserState({ page: 3, ...over }), pages, open: true })));
}

const controls = () => document.querySelector<HTMLElement>("[data-page-control]");
const buttonTexts = () => [...(controls()?.querySelectorAll("button") ?? [])].map((b) => b.textContent);
const assign = () => within(controls()!).getAllByRole("button")[0] as HTMLButtonElement;
const statusLine = () => screen.getByRole("status").textContent;
const failureText = () => document.querySelector("[data-browser-failure]")?.textContent ?? null;

beforeEach(resetKit);
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the bar's page control", () => {
  // The shown page is 3; page 2 is the agents' page where 3 is not.
  it.each([
    ["an ordinary page", [pageInfo(2, "/w", { agentPage: true }), pageInfo(3, "/w")],
      ["Let the agent use this tab"], "false", ""],
    ["the agents' page", [pageInfo(2, "/w"), pageInfo(3, "/w", { agentPage: true })],
      ["The agent uses this tab", "Take over this tab"], "true", ""],
    ["the agents' page the person holds", [pageInfo(2, "/w"), pageInfo(3, "/w", { agentPage: true, holder: "person" })],
      ["The agent uses this tab", "Give back to the agent"], "true", HELD_STATUS],
  ])("offers for %s what can be done with it", (_name, pages, texts, pressed, status) => {
    show(pages);
    render(<BrowserView />);
    expect(buttonTexts()).toEqual(texts);
    expect(assign().getAttribute("aria-pressed")).toBe(pressed);
    expect(statusLine()).toBe(status);
    expect(screen.getByRole("status").getAttribute("aria-live")).toBe("polite");
  });

  it.each(["starting", "stopped", "failed"] as const)("offers nothing while the browser is %s", (status) => {
    show([pageInfo(3, "/w", { agentPage: true })], { status });
    render(<BrowserView />);
    expect(controls()).toBeNull();
  });

  it("offers nothing without a shown page, or for a page the list does not have yet", () => {
    show([pageInfo(4, "/w", { agentPage: true })]);
    render(<BrowserView />);
    expect(controls()).toBeNull();
    act(() => browserStore.set((s) => ({ ...s, state: browserState({ page: null }) })));
    expect(controls()).toBeNull();
  });

  it("sends each command for the shown page, and pressing the pressed assign control sends nothing", async () => {
    show([pageInfo(3, "/w")]);
    render(<BrowserView />);
    fireEvent.click(screen.getByText("Let the agent use this tab"));
    await waitFor(() => expect(named("browser_page_assign_agent")).toEqual([{ page: 3 }]));

    act(() => eventHandlers["browser-pages-changed"]!({ pages: [pageInfo(3, "/w", { agentPage: true })] }));
    fireEvent.click(screen.getByText("The agent uses this tab"));
    fireEvent.click(screen.getByText("Take over this tab"));
    await waitFor(() => expect(named("browser_page_take_control")).toEqual([{ page: 3 }]));

    act(() => eventHandlers["browser-control-changed"]!({ page: 3, holder: "person" }));
    fireEvent.click(screen.getByText("Give back to the agent"));
    await waitFor(() => expect(named("browser_page_hand_back")).toEqual([{ page: 3 }]));
    expect(named("browser_page_assign_agent")).toHaveLength(1);
  });

  it("keeps the take-over down until the agent's action on the page has ended", async () => {
    let finish: (v: null) => void = () => undefined;
    kit.answers.browser_page_take_control = () => new Promise((r) => (finish = r));
    show([pageInfo(3, "/w", { agentPage: true })]);
    render(<BrowserView />);
    const take = screen.getByText("Take over this tab") as HTMLButtonElement;
    fireEvent.click(take);
    await waitFor(() => expect(take.disabled).toBe(true));
    expect(take.getAttribute("aria-busy")).toBe("true");
    await act(async () => finish(null));
    await waitFor(() => expect(take.disabled).toBe(false));
  });
});

describe("the failure text", () => {
  it("keeps a refused command's message and clears it when a command succeeds", async () => {
    kit.answers.browser_page_take_control = () => { throw ipcError("browser", "only the tab an agent uses can be taken over"); };
    kit.answers.browser_page_assign_agent = () => {
      throw ipcError("browser", "the person is using the agent's tab; they must give it back first");
    };
    show([pageInfo(3, "/w", { agentPage: true })]);
    render(<BrowserView />);
    fireEvent.click(screen.getByText("Take over this tab"));
    await waitFor(() => expect(failureText()).toBe("only the tab an agent uses can be taken over"));
    expect(browserStore.get().failure).toEqual({ kind: "browser", message: "only the tab an agent uses can be taken over" });
    expect(screen.getByRole("alert").textContent).toBe("only the tab an agent uses can be taken over");

    act(() => eventHandlers["browser-pages-changed"]!({ pages: [pageInfo(2, "/w", { agentPage: true, holder: "person" }), pageInfo(3, "/w")] }));
    fireEvent.click(screen.getByText("Let the agent use this tab"));
    await waitFor(() => expect(failureText()).toBe("the person is using the agent's tab; they must give it back first"));

    delete kit.answers.browser_page_assign_agent;
    fireEvent.click(screen.getByText("Let the agent use this tab"));
    await waitFor(() => expect(failureText()).toBeNull());
    expect(browserStore.get().failure).toBeNull();
  });

  it("shows the failure of a page window's own command in that window", async () => {
    kit.answers.browser_pages = () => [pageInfo(4, "/w", { agentPage: true, detached: true })];
    kit.answers.browser_page_state = (a) => browserState({ page: a.page as number, detached: true });
    kit.answers.browser_page_take_control = () => { throw ipcError("browser", "the browser is not running"); };
    render(<App root={{ kind: "browser", page: 4 }} />);
    fireEvent.click(await screen.findByText("Take over this tab"));
    await waitFor(() => expect(failureText()).toBe("the browser is not running"));
    expect(named("browser_page_take_control")).toEqual([{ page: 4 }]);
    expect(named("browser_page_show")).toEqual([]);
  });
});

describe("the control events", () => {
  it("set the holder of that page in the list, in the bar and in the page list", async () => {
    kit.answers.browser_pages = () => [pageInfo(2, "/w"), pageInfo(3, "/w", { agentPage: true })];
    act(() => workspace.selectWorktree("/w"));
    act(() => browserStore.set((s) => ({ ...s, state: browserState({ page: 3 }), open: true })));
    render(<><BrowserPanel /><BrowserView /></>);
    await screen.findByText("Take over this tab");
    const row = () => document.querySelector<HTMLElement>('[data-page="3"]')!;
    expect(row().querySelector("[data-held]")).toBeNull();

    act(() => eventHandlers["browser-control-changed"]!({ page: 3, holder: "person" }));
    expect(browserStore.get().pages.map((p) => p.holder)).toEqual(["agent", "person"]);
    expect(statusLine()).toBe(HELD_STATUS);
    expect(within(row()).getByText("You are using this tab")).toBeTruthy();
    expect(document.querySelector('[data-page="2"] [data-held]')).toBeNull();

    act(() => eventHandlers["browser-control-changed"]!({ page: 3, holder: "agent" }));
    expect(statusLine()).toBe("");
    expect(row().querySelector("[data-held]")).toBeNull();
    expect(screen.getByText("Take over this tab")).toBeTruthy();
    // A page the list does not have is left out.
    act(() => eventHandlers["browser-control-changed"]!({ page: 9, holder: "person" }));
    expect(browserStore.get().pages.map((p) => p.id)).toEqual([2, 3]);
  });

  it("forget the agent's activity when the agent is released", () => {
    act(() => agentActivityStore.set({ activity: { agent: "Claude Code", summary: "Clicking Send", page: 3 } }));
    act(() => eventHandlers["browser-agent-released"]!({}));
    expect(agentActivityStore.get().activity).toBeNull();
  });

  it("reach a page window, which follows its own page's holder", async () => {
    kit.answers.browser_pages = () => [pageInfo(4, "/w", { agentPage: true, detached: true })];
    kit.answers.browser_page_state = (a) => browserState({ page: a.page as number, detached: true });
    render(<App root={{ kind: "browser", page: 4 }} />);
    await screen.findByText("Take over this tab");
    await waitFor(() => expect(kit.listeners.get("browser-control-changed")?.length).toBe(1));
    expect(kit.listeners.get("browser-agent-released")?.length).toBe(1);
    emit("browser-control-changed", { page: 4, holder: "person" });
    expect(statusLine()).toBe(HELD_STATUS);
    expect(screen.getByText("Give back to the agent")).toBeTruthy();
  });
});
