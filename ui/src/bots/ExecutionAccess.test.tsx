import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../ipc/bridge";
import { ExecutionAccess, LEGACY_HINT } from "./ExecutionAccess";
import type { ExecutionSettings } from "./execution_api";

// The policy of one bot in memory, changed as the commands change it.
let settings: ExecutionSettings;
let patterns: string[];
const sent: Array<{ command: string; args: Record<string, unknown> }> = [];
const sentOf = (command: string) => sent.filter((c) => c.command === command).map((c) => c.args);

function backend(command: string, args: Record<string, unknown>): unknown {
  switch (command) {
    case "bots_execution_settings": return settings;
    case "remote_hosts": return [{ id: "h1", label: "Build box", alias: "box", serverDirectory: null, status: "offline", connectionDetail: null }];
    case "bots_execution_set_mode":
      if (settings.mode !== args.mode) settings = { ...settings, mode: args.mode as "legacy" | "worktree", alwaysHosts: [], tasks: settings.tasks.map((t) => ({ ...t, accessGranted: false })) };
      return null;
    case "bots_execution_host_grant": {
      const { hostId, change, taskId } = args as { hostId: string; change: string; taskId: string | null };
      if (change === "allow") settings.alwaysHosts = [...settings.alwaysHosts, hostId].sort();
      if (change === "revoke") settings.alwaysHosts = settings.alwaysHosts.filter((h) => h !== hostId);
      settings.tasks = settings.tasks.map((t) => (t.id === taskId ? { ...t, accessGranted: change === "allowTask" } : t));
      return null;
    }
    case "bots_allowed_commands": return patterns;
    case "bots_allow_commands":
      for (const p of args.patterns as string[]) if (!patterns.includes(p)) patterns = [...patterns, p];
      return patterns;
    case "bots_disallow_command": patterns = patterns.filter((p) => p !== args.pattern); return patterns;
    default: return null;
  }
}

beforeEach(() => {
  settings = {
    mode: "worktree",
    isolationError: null,
    alwaysHosts: [],
    tasks: [{ id: "w1", title: "Fix the build", hostId: "local", worktree: "/work/tarn/fix", accessGranted: false, hostError: null }],
  };
  patterns = ["git log *"];
  sent.length = 0;
  setBridge(async (command, args) => {
    sent.push({ command, args });
    return structuredClone(backend(command, args));
  });
});
afterEach(cleanup);

// Until its first read answers, the section stands laid out with its controls off.
async function renderRead() {
  render(<ExecutionAccess bot="ana" />);
  await waitFor(() => expect(document.querySelector("fieldset")!.disabled).toBe(false));
}

describe("execution access", () => {
  it("adds a one-task exception after the review and moves the focus back on revoking it", async () => {
    await renderRead();
    fireEvent.click(await screen.findByRole("button", { name: "Add exception" }));
    const form = screen.getByRole("form", { name: "Add exception" });
    expect(within(form).getByRole("radio", { name: "One task" })).toHaveProperty("checked", true);
    fireEvent.change(within(form).getByLabelText("Pending task"), { target: { value: "w1" } });
    fireEvent.click(within(form).getByRole("button", { name: "Review access" }));
    const review = screen.getByRole("dialog", { name: "Allow host access?" });
    expect(review.textContent).toContain("Only this task can use the exception.");
    expect(review.textContent).toContain("this bot’s direct chats");
    fireEvent.click(within(review).getByRole("button", { name: "Allow access" }));
    await screen.findByText("Host exception added.");
    expect(sentOf("bots_execution_host_grant")).toEqual([{ bot: "ana", hostId: "local", change: "allowTask", taskId: "w1" }]);
    expect(await screen.findByText("One task · Pending launch")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Revoke one-task access for Fix the build on This computer" }));
    await screen.findByText("Host exception revoked.");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Add exception"));
    expect(screen.getByText("No host exceptions.")).toBeTruthy();
  });

  it("offers this computer and the registered hosts for an always exception", async () => {
    await renderRead();
    fireEvent.click(await screen.findByRole("button", { name: "Add exception" }));
    fireEvent.click(screen.getByRole("radio", { name: "Always for a host" }));
    const hosts = screen.getByLabelText("Host") as HTMLSelectElement;
    await waitFor(() => expect([...hosts.options].map((o) => o.text)).toEqual(["Choose a host", "This computer", "Build box (box)"]));
    fireEvent.change(hosts, { target: { value: "h1" } });
    fireEvent.click(screen.getByRole("button", { name: "Review access" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Allow host access?" })).getByRole("button", { name: "Allow access" }));
    expect(await screen.findByRole("button", { name: "Revoke host access on Build box (box)" })).toBeTruthy();
    expect(sentOf("bots_execution_host_grant")).toEqual([{ bot: "ana", hostId: "h1", change: "allow", taskId: null }]);
  });

  it("asks before switching to existing permissions and switches only on confirmation", async () => {
    await renderRead();
    fireEvent.click(await screen.findByRole("radio", { name: "Existing permissions" }));
    const ask = screen.getByRole("dialog", { name: "Use existing permissions?" });
    // It says what a granted pattern may run, and what stays out of its reach whatever is granted.
    expect(within(ask).getByText(/A granted pattern may run whatever its arguments name: "tar \*" can start a script/)).toBeTruthy();
    expect(within(ask).getByText(/the bot's commands never see Tarn's own files: bot folders, accounts, connections, keys, approvals, settings and the built-in browser's data stay out of their reach/)).toBeTruthy();
    // And that what the commands write in the home stays in the bot's own layer, while the projects are real
    // but for what runs later unseen, missing or not.
    expect(within(ask).getByText(/whatever they write, make or remove there outside the projects they work on stays in that layer \(~\/\.tarn\/bots\/<id>\/layer\), never in your files/)).toBeTruthy();
    expect(within(ask).getByText(/The projects they work on are real\. What runs later there without showing in Changes is read-only to them, whether or not it exists yet/)).toBeTruthy();
    expect(within(ask).getByText(/"Worktree only" runs the bot's task commands isolated in their worktree, away from your account; a command you approve one by one still runs in your account/)).toBeTruthy();
    fireEvent.click(within(ask).getByRole("button", { name: "Cancel" }));
    expect(sentOf("bots_execution_set_mode")).toEqual([]);
    fireEvent.click(screen.getByRole("radio", { name: "Existing permissions" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Use existing permissions" }));
    expect(await screen.findByText(LEGACY_HINT)).toBeTruthy();
    expect(LEGACY_HINT).toMatch(/cannot use your display, session bus or SSH and GPG agents/);
    expect(sentOf("bots_execution_set_mode")).toEqual([{ bot: "ana", mode: "legacy" }]);
    expect(screen.queryByRole("button", { name: "Add exception" })).toBeNull();
  });

  it("lists, adds and removes command patterns", async () => {
    await renderRead();
    expect(await screen.findByText("1 configured")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Commands" }));
    const list = screen.getByRole("dialog", { name: "Commands" });
    fireEvent.click(within(list).getByRole("button", { name: "Add commands" }));
    const add = screen.getByRole("dialog", { name: "Add commands" });
    const addButton = within(add).getByRole("button", { name: "Add" });
    expect(addButton).toHaveProperty("disabled", true);
    fireEvent.input(within(add).getByLabelText("Patterns"), { target: { value: "  npm run *\n\n make test  \n" } });
    fireEvent.click(within(add).getByRole("button", { name: "Add" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Add commands" })).toBeNull());
    expect(sentOf("bots_allow_commands")).toEqual([{ id: "ana", patterns: ["npm run *", "make test"] }]);
    fireEvent.click(within(list).getByRole("button", { name: "Remove git log *" }));
    await waitFor(() => expect([...list.querySelectorAll("code")].map((c) => c.textContent)).toEqual(["npm run *", "make test"]));
    expect(sentOf("bots_disallow_command")).toEqual([{ id: "ana", pattern: "git log *" }]);
  });

  it("shows what was stored when adding past the limit is refused", async () => {
    // The backend keeps what fits and refuses the rest, as a full list does.
    let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
    setBridge(async (command, args) => {
      sent.push({ command, args });
      if (answers[command]) return answers[command](args);
      return structuredClone(backend(command, args));
    });
    answers = {
      bots_allow_commands: (args) => {
        patterns = [...patterns, (args.patterns as string[])[0]];
        throw { kind: "invalidBot", message: 'that command pattern is not allowed: a bot can have up to 50 patterns, so these were not added: "b *"' };
      },
    };
    await renderRead();
    fireEvent.click(await screen.findByRole("button", { name: "Commands" }));
    const list = screen.getByRole("dialog", { name: "Commands" });
    fireEvent.click(within(list).getByRole("button", { name: "Add commands" }));
    const add = screen.getByRole("dialog", { name: "Add commands" });
    fireEvent.input(within(add).getByLabelText("Patterns"), { target: { value: "a *\nb *" } });
    fireEvent.click(within(add).getByRole("button", { name: "Add" }));
    expect((await within(add).findByRole("alert")).textContent).toContain('these were not added: "b *"');
    await waitFor(() => expect([...list.querySelectorAll("code")].map((c) => c.textContent)).toEqual(["git log *", "a *"]));
  });
});
