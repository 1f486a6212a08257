import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../ipc/bridge";
import { eventHandlers } from "../main_window/event_handlers";
import { CommandsActivity } from "./CommandsActivity";
import type { RunningCommand } from "./commands_api";

const dev: RunningCommand = { session: "s2", command: "npm run dev", running: true, startedAt: 20, output: "ready on 5173" };
const build: RunningCommand = { session: "s1", command: "make", running: false, startedAt: 10, output: "" };

let answer: RunningCommand[];
let calls: { command: string; args: Record<string, unknown> }[];

beforeEach(() => {
  answer = [dev, build];
  calls = [];
  setBridge((command, args) => {
    calls.push({ command, args });
    return Promise.resolve(command === "bots_running_commands" ? answer : null);
  });
});
afterEach(cleanup);

const reads = () => calls.filter((c) => c.command === "bots_running_commands").length;

describe("CommandsActivity", () => {
  it("lists the bot's commands with their output, stops one, and reads again on its events", async () => {
    render(<CommandsActivity botId="ana" />);
    const list = await screen.findByRole("list", { name: "Commands" });
    const items = within(list).getAllByRole("listitem");
    expect(items.map((i) => i.querySelector("code")!.textContent)).toEqual(["npm run dev", "make"]);
    expect(items[0].textContent).toContain("Running");
    expect(items[0].textContent).toContain("ready on 5173");
    expect(items[1].textContent).toContain("Ended");
    expect(items[1].textContent).toContain("Nothing printed yet.");
    expect(within(items[1]).queryByRole("button")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Stop npm run dev" }));
    await waitFor(() => expect(calls.some((c) => c.command === "bots_stop_command")).toBe(true));
    expect(calls.find((c) => c.command === "bots_stop_command")!.args).toEqual({ id: "ana", session: "s2" });

    const before = reads();
    eventHandlers["bot-commands-changed"]?.({ bot: "someone-else" });
    expect(reads()).toBe(before);
    answer = [{ ...dev, running: false }, build];
    eventHandlers["bot-commands-changed"]?.({ bot: "ana" });
    await waitFor(() => expect(screen.getAllByText("Ended")).toHaveLength(2));
    eventHandlers["terminal-exit"]?.({ id: "s2", code: 0 });
    expect(reads()).toBe(before + 2);
  });

  it("reads the output again while a command runs, which no event announces", async () => {
    answer = [{ ...dev, output: "" }];
    // The clock is the test's, so the interval passes without being waited out.
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(<CommandsActivity botId="ana" />);
      await screen.findByText("Nothing printed yet.");
      answer = [dev];
      await vi.advanceTimersByTimeAsync(1000);
      await screen.findByText("ready on 5173");
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows nothing for a bot that started no command", async () => {
    answer = [];
    const { container } = render(<CommandsActivity botId="ana" />);
    await waitFor(() => expect(reads()).toBe(1));
    expect(container.textContent).toBe("");
  });
});
