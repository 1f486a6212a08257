import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../ipc/bridge";
import { eventHandlers } from "../main_window/event_handlers";
import type { PendingView, ServerRule } from "./approvals_api";
import { ApprovalRulesView, toolNames } from "./ApprovalRulesView";
import { HeldCalls } from "./HeldCallCard";

const BOT = "ana";
const THREAD = "t1";

// The approval commands over one bot's servers and one thread's held calls,
// kept as the backend keeps them: a rule change answers every rule after it,
// an answer removes the call, and each change is told by the event.
let rules: ServerRule[];
let held: PendingView[];
let refusals: Record<string, { kind: string; message: string }>;
const sent: Array<{ command: string; args: Record<string, unknown> }> = [];
const changed = () => eventHandlers["mcp-approvals-changed"]?.({ bot: BOT, conversation: { kind: "thread", id: THREAD } });

function backend(command: string, args: Record<string, unknown>): unknown {
  const refusal = refusals[command];
  if (refusal) throw refusal;
  switch (command) {
    case "bots_mcp_rules": return rules;
    case "bots_mcp_set_rule": {
      const mode = args.mode as ServerRule["mode"];
      rules = rules.map((r) => (r.server === args.server ? { ...r, mode, tools: mode === "tools" ? [...new Set(args.tools as string[])].sort() : [] } : r));
      return rules;
    }
    case "bots_mcp_pending": return held;
    case "bots_mcp_answer": {
      const answer = args.answer as { id: string };
      if (!held.some((c) => c.id === answer.id)) throw { kind: "invalidBot", message: "there is no approval waiting with that id in this conversation" };
      held = held.filter((c) => c.id !== answer.id);
      changed();
      return null;
    }
    default: return null;
  }
}

const ARGUMENTS = '{\n  "z": 1,\n  "a": "<b>not html</b>"\n}';
const CALL: PendingView = {
  id: "f".repeat(64), server: "web", tool: "fetch", target: "https://example.com:8443", fingerprint: "0123456789ab",
  argumentsText: ARGUMENTS, lapsed: false,
};

beforeEach(() => {
  rules = [{ server: "docs", mode: "none", tools: [] }, { server: "web", mode: "all", tools: [] }];
  held = [];
  refusals = {};
  sent.length = 0;
  setBridge(async (command, args) => {
    sent.push({ command, args });
    return structuredClone(backend(command, args));
  });
});
afterEach(cleanup);

describe("held MCP calls", () => {
  it("shows the server, tool and arguments verbatim and answers once", async () => {
    held = [CALL, { ...CALL, id: "e".repeat(64), tool: "post", argumentsText: "null" }];
    render(<ul><HeldCalls bot={BOT} botName="Ana" thread={THREAD} /></ul>);
    const card = await screen.findByRole("listitem", { name: "Held call web/fetch" });
    expect(within(card).getByText("web")).toBeTruthy();
    expect(within(card).getByText("· https://example.com:8443")).toBeTruthy();
    expect(within(card).getByText("fetch")).toBeTruthy();
    expect(within(card).getByText("0123456789ab")).toBeTruthy();
    expect(within(card).getByLabelText("Arguments").textContent).toBe(ARGUMENTS);

    fireEvent.click(within(card).getByRole("button", { name: "Approve once" }));
    await waitFor(() => expect(screen.queryByRole("listitem", { name: "Held call web/fetch" })).toBeNull());
    expect(sent.find((c) => c.command === "bots_mcp_answer")?.args).toEqual({
      answer: { bot: BOT, conversation: { kind: "thread", id: THREAD }, id: CALL.id, decision: "approve" },
    });
    const other = screen.getByRole("listitem", { name: "Held call web/post" });
    fireEvent.click(within(other).getByRole("button", { name: "Deny" }));
    await waitFor(() => expect(screen.queryByRole("listitem", { name: "Held call web/post" })).toBeNull());
    expect(sent.filter((c) => c.command === "bots_mcp_answer").map((c) => (c.args.answer as { decision: string }).decision))
      .toEqual(["approve", "reject"]);
  });

  it("reads the calls again when the conversation's requests change, and keeps a card whose answer failed", async () => {
    render(<ul><HeldCalls bot={BOT} botName="Ana" thread={THREAD} /></ul>);
    await waitFor(() => expect(sent.some((c) => c.command === "bots_mcp_pending")).toBe(true));
    held = [CALL];
    eventHandlers["mcp-approvals-changed"]?.({ bot: BOT, conversation: { kind: "channel", id: THREAD } });
    changed();
    const card = await screen.findByRole("listitem", { name: "Held call web/fetch" });
    expect(sent.filter((c) => c.command === "bots_mcp_pending")).toHaveLength(2);

    held = [];
    fireEvent.click(within(card).getByRole("button", { name: "Approve once" }));
    expect((await within(card).findByRole("alert")).textContent).toBe("there is no approval waiting with that id in this conversation");
    expect(screen.getByRole("listitem", { name: "Held call web/fetch" })).toBeTruthy();
  });

  it("shows a held shell command as the command line it runs, not as a tool of Tarn's own server", async () => {
    const command = (id: string, input: Record<string, unknown>, lapsed = false): PendingView => ({
      ...CALL, id: id.repeat(64), server: "tarn-actions", tool: "Bash", target: "/usr/bin/tarn-ide",
      argumentsText: lapsed ? "" : JSON.stringify(input, null, 2), lapsed,
    });
    held = [
      command("a", { command: "git status --short && rm -rf 'build dir'" }),
      command("b", { command: "npm test", description: "Runs the tests", timeout: 60000 }),
      command("c", {}, true),
    ];
    render(<ul><HeldCalls bot={BOT} botName="Ana" thread={THREAD} /></ul>);
    await waitFor(() => expect(document.querySelectorAll(".held-call")).toHaveLength(3));
    const [plain, described, lapsed] = [...document.querySelectorAll<HTMLElement>(".held-call")];
    for (const card of [plain, described, lapsed]) {
      expect(card.textContent).not.toMatch(/MCP|tarn-actions|Bash/);
    }
    expect(plain.getAttribute("aria-label")).toBe("Held command");
    expect(within(plain).getByText("The bot wants to run a command. It runs once you approve it, and only once.")).toBeTruthy();
    expect(within(plain).getByLabelText("Command").textContent).toBe("git status --short && rm -rf 'build dir'");
    expect(within(plain).queryByLabelText("Other arguments")).toBeNull();
    // What else the call carries shows too, the command line apart.
    expect(within(described).getByLabelText("Command").textContent).toBe("npm test");
    expect(within(described).getByLabelText("Other arguments").textContent).toBe('{\n  "description": "Runs the tests",\n  "timeout": 60000\n}');
    expect(lapsed.getAttribute("aria-label")).toBe("Lapsed command");
    expect(lapsed.textContent).toContain("Ana asked to run a command, but Tarn restarted before you answered, so the request lapsed and the command did not run.");

    fireEvent.click(within(plain).getByText("Approve once"));
    await waitFor(() => expect(document.querySelectorAll(".held-call")).toHaveLength(2));
    expect(sent.find((c) => c.command === "bots_mcp_answer")?.args).toEqual({
      answer: { bot: BOT, conversation: { kind: "thread", id: THREAD }, id: "a".repeat(64), decision: "approve" },
    });
  });

  it("shows a call held before a restart as lapsed, says how to ask again, and dismisses it", async () => {
    held = [{ ...CALL, fingerprint: "", argumentsText: "", lapsed: true }];
    render(<ul><HeldCalls bot={BOT} botName="Ana" thread={THREAD} /></ul>);
    const card = await screen.findByRole("listitem", { name: "Lapsed call web/fetch" });
    expect(card.textContent).toContain("Tarn restarted before you answered, so the request lapsed and the call did not run.");
    expect(card.textContent).toContain("To ask again, tell Ana to make the call again.");
    expect(within(card).queryByRole("button", { name: "Approve once" })).toBeNull();
    fireEvent.click(within(card).getByRole("button", { name: "Dismiss" }));
    await waitFor(() => expect(screen.queryByRole("listitem", { name: "Lapsed call web/fetch" })).toBeNull());
    expect(sent.find((c) => c.command === "bots_mcp_answer")?.args).toEqual({
      answer: { bot: BOT, conversation: { kind: "thread", id: THREAD }, id: CALL.id, decision: "reject" },
    });
  });
});

describe("approval rules", () => {
  it("splits a typed tool list at commas and blanks", () => {
    expect(toolNames(" search, fetch,,read\tall ")).toEqual(["search", "fetch", "read", "all"]);
    expect(toolNames("  ")).toEqual([]);
  });

  it("lists each server's rule and sets none, all or named tools", async () => {
    render(<ApprovalRulesView bot={BOT} />);
    const docs = (await screen.findByLabelText("docs")) as HTMLSelectElement;
    expect(docs.value).toBe("none");
    expect((screen.getByLabelText("web") as HTMLSelectElement).value).toBe("all");

    fireEvent.change(docs, { target: { value: "all" } });
    await waitFor(() => expect(rules[0].mode).toBe("all"));
    expect(sent.find((c) => c.command === "bots_mcp_set_rule")?.args).toEqual({ bot: BOT, server: "docs", mode: "all", tools: [] });

    fireEvent.change(screen.getByLabelText("web"), { target: { value: "tools" } });
    const tools = await screen.findByLabelText("Tools of web that ask");
    fireEvent.input(tools, { target: { value: "search, fetch search" } });
    fireEvent.click(screen.getByRole("button", { name: "Save tools" }));
    await waitFor(() => expect(rules[1]).toEqual({ server: "web", mode: "tools", tools: ["fetch", "search"] }));
    await waitFor(() => expect((screen.getByLabelText("Tools of web that ask") as HTMLInputElement).value).toBe("fetch, search"));
  });

  it("shows a refused rule's reason and keeps what was typed", async () => {
    render(<ApprovalRulesView bot={BOT} />);
    fireEvent.change(await screen.findByLabelText("docs"), { target: { value: "tools" } });
    refusals.bots_mcp_set_rule = { kind: "invalidBot", message: "the approval rule is not valid: \"a b\" is not a tool name" };
    fireEvent.input(await screen.findByLabelText("Tools of docs that ask"), { target: { value: "a/b" } });
    fireEvent.click(screen.getByRole("button", { name: "Save tools" }));
    expect((await screen.findByRole("alert")).textContent).toContain("is not a tool name");
    expect((screen.getByLabelText("Tools of docs that ask") as HTMLInputElement).value).toBe("a/b");
  });

  it("says so when the bot has no servers, and reads the rules again on a change of its requests", async () => {
    rules = [];
    render(<ApprovalRulesView bot={BOT} />);
    expect(await screen.findByText("This bot has no MCP servers.")).toBeTruthy();
    rules = [{ server: "docs", mode: "all", tools: [] }];
    changed();
    expect(((await screen.findByLabelText("docs")) as HTMLSelectElement).value).toBe("all");
  });
});
