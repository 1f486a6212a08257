// The recording panel in the Browser section against a scripted backend that
// keeps one tab's recording as the backend would: recording the person's
// steps, the draft shown for review and copied, saving it as a bot skill with
// the backend's refusals, and sharing the tab with the agent.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setShellBridge } from "../lib/shell_bridge";
import { workspace } from "../projects/instance";
import { BrowserPanel } from "./BrowserPanel";
import { RecordingPanel } from "./RecordingPanel";
import { browserStore } from "./browser_store";
import { browserState, ipcError, kit, named, pageInfo, resetKit } from "./browser_test_kit";
import type { RecordingState } from "./recording_store";
import { initialRecordingState, recordingStore } from "./recording_store";

const kDraft = "# Browser steps\n\nTyped, pasted and shown text, and pictures, were not kept.\n\n1. Open example.com\n";

let tab: RecordingState;
let holder: "agent" | "person";
let owner: { kind: "workspace"; worktreePath: string } | { kind: "bot"; id: string };

function panel() {
  return document.querySelector<HTMLElement>("[data-recording-panel]");
}

beforeEach(() => {
  resetKit();
  recordingStore.set(initialRecordingState());
  tab = { status: "idle", markdown: null, agentReadsPage: true, bot: null };
  holder = "person";
  owner = { kind: "workspace", worktreePath: "/w" };
  kit.answers.browser_pages = () => [pageInfo(1, "/w", { holder, agentPage: true, owner })];
  kit.answers.browser_state = () => browserState({ page: 1 });
  kit.answers.browser_page_recording_state = () => ({ ...tab, bot: owner.kind === "bot" ? owner.id : null });
  kit.answers.browser_page_recording_start = () => { tab = { ...tab, status: "recording" }; return null; };
  kit.answers.browser_page_recording_stop = () => { tab = { ...tab, status: "draft", markdown: kDraft }; return null; };
  kit.answers.browser_page_recording_discard = () => { tab = { ...tab, status: "idle", markdown: null }; return null; };
  kit.answers.browser_page_share = () => { tab = { ...tab, agentReadsPage: true }; return null; };
  act(() => workspace.selectWorktree("/w"));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function renderShown() {
  render(<BrowserPanel />);
  await waitFor(() => expect(browserStore.get().pages.length).toBe(1));
  act(() => browserStore.set((s) => ({ ...s, state: browserState({ page: 1 }) })));
  await waitFor(() => expect(panel()).toBeTruthy());
}

describe("recording a held tab", () => {
  it("records, stops into a draft the person reviews and copies, and discards it", async () => {
    const copied: string[] = [];
    setShellBridge({ writeClipboard: async (text) => { copied.push(text); } });
    await renderShown();
    fireEvent.click(await screen.findByText("Record steps"));
    expect(await screen.findByText("Recording your steps…")).toBeTruthy();
    expect(named("browser_page_recording_start")).toEqual([{ page: 1 }]);
    expect(panel()!.dataset.status).toBe("recording");

    fireEvent.click(screen.getByText("Stop recording"));
    const steps = await screen.findByLabelText<HTMLTextAreaElement>("Recorded steps");
    expect(steps.value).toBe(kDraft);
    fireEvent.change(steps, { target: { value: kDraft + "\n2. Click\n" } });
    fireEvent.click(screen.getByText("Copy steps"));
    expect(await screen.findByText("Copied the steps.")).toBeTruthy();
    expect(copied).toEqual([kDraft + "\n2. Click\n"]);

    fireEvent.click(screen.getByText("Discard"));
    await waitFor(() => expect(screen.queryByLabelText("Recorded steps")).toBeNull());
    expect(named("browser_page_recording_discard")).toEqual([{ page: 1 }]);
    expect(screen.getByText("Record steps")).toBeTruthy();
  });

  it("asks for a held tab and shows the backend's refusal", async () => {
    holder = "agent";
    await renderShown();
    expect(await screen.findByText("Take this tab over to record the steps you do on it.")).toBeTruthy();
    expect(screen.queryByText("Record steps")).toBeNull();

    // The holder changes from the browser bar: the panel reads the tab again.
    holder = "person";
    kit.answers.browser_page_recording_start = () => {
      throw ipcError("browser", "the person must hold the tab to record what they do on it");
    };
    act(() => browserStore.set((s) => ({ ...s, pages: [pageInfo(1, "/w", { holder: "person", agentPage: true })] })));
    fireEvent.click(await screen.findByText("Record steps"));
    expect(await screen.findByText("the person must hold the tab to record what they do on it")).toBeTruthy();
    expect(named("browser_page_recording_state").length).toBeGreaterThanOrEqual(2);
  });
});

describe("saving the draft as a skill", () => {
  it("sends the reviewed steps with the chosen bot and shows the bot's skills, or why not", async () => {
    tab = { status: "draft", markdown: kDraft, agentReadsPage: true, bot: null };
    kit.answers.browser_page_recording_save_skill = (a) => {
      if (a.bot === null) throw ipcError("invalidBot", "choose the bot that keeps this skill");
      return [{ name: "buy-shoes", description: "Buys shoes" }, { name: "older", description: "Old" }];
    };
    await renderShown();
    const steps = await screen.findByLabelText<HTMLTextAreaElement>("Recorded steps");
    fireEvent.change(steps, { target: { value: "1. Open shop\n" } });
    fireEvent.change(screen.getByLabelText("Skill name"), { target: { value: " buy-shoes " } });
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "Buys shoes" } });
    fireEvent.click(screen.getByText("Save as a bot skill"));
    expect(await screen.findByText("choose the bot that keeps this skill")).toBeTruthy();

    fireEvent.change(screen.getByLabelText("Bot"), { target: { value: "helper" } });
    fireEvent.click(screen.getByText("Save as a bot skill"));
    expect(await screen.findByText("Saved buy-shoes to the skills of helper: buy-shoes, older.")).toBeTruthy();
    expect(named("browser_page_recording_save_skill")).toEqual([
      { page: 1, bot: null, name: "buy-shoes", description: "Buys shoes", body: "1. Open shop\n" },
      { page: 1, bot: "helper", name: "buy-shoes", description: "Buys shoes", body: "1. Open shop\n" },
    ]);
    expect(screen.queryByText("choose the bot that keeps this skill")).toBeNull();
    // The draft stays for another save.
    expect(screen.getByLabelText<HTMLTextAreaElement>("Recorded steps").value).toBe("1. Open shop\n");
  });

  it("sends a bot's tab to its own bot without asking for one", async () => {
    owner = { kind: "bot", id: "scout" };
    tab = { status: "draft", markdown: kDraft, agentReadsPage: true, bot: "scout" };
    kit.answers.browser_page_recording_save_skill = () => [{ name: "look", description: "Looks" }];
    render(<RecordingPanel tab={{ ...pageInfo(1, "/w", { holder: "person", agentPage: true }), owner }} />);
    expect(await screen.findByText("The skill goes to the bot scout, whose tab this is.")).toBeTruthy();
    expect(screen.queryByLabelText("Bot")).toBeNull();
    fireEvent.change(screen.getByLabelText("Skill name"), { target: { value: "look" } });
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "Looks" } });
    fireEvent.click(screen.getByText("Save as a bot skill"));
    expect(await screen.findByText("Saved look to the skills of scout: look.")).toBeTruthy();
    expect(named("browser_page_recording_save_skill")[0]!.bot).toBe("scout");
  });
});

describe("sharing the tab", () => {
  it("offers to share a tab the agent cannot read and reads the tab again after", async () => {
    tab = { status: "idle", markdown: null, agentReadsPage: false, bot: null };
    await renderShown();
    fireEvent.click(await screen.findByText("Share this page with the agent"));
    await waitFor(() => expect(screen.queryByText("Share this page with the agent")).toBeNull());
    expect(named("browser_page_share")).toEqual([{ page: 1 }]);
  });
});
