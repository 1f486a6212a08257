import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setShellBridge } from "../lib/shell_bridge";
import { buttonNamed } from "../test_queries";
import { CatalogFake } from "./catalog_fake";
import { ORIGIN_INVALID, ORIGIN_KEY } from "./connection_rules";
import { ConnectionsFake } from "./connections_fake";
import { AMBIGUOUS_CREATE, ConnectionsPanel } from "./ConnectionsPanel";
import { ConnectionActivity } from "./DeliveriesList";

let catalog: CatalogFake;
let fake: ConnectionsFake;
let copied: string[];

const button = (name: string | RegExp, inside: HTMLElement = document.body) => within(inside).getByText(buttonNamed(name)) as HTMLButtonElement;
const dialog = () => screen.getByRole("dialog");
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const panel = () => screen.getByLabelText("Connections", { selector: "section" });
const setup = () => button("Webhook setup");
const stored = () => [localStorage, sessionStorage].flatMap((s) => Object.keys(s).map((k) => `${k}=${s.getItem(k)}`)).join("\n");

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  catalog = new CatalogFake().install();
  fake = new ConnectionsFake().install(catalog);
  copied = [];
  setShellBridge({ writeClipboard: async (text) => void copied.push(text) });
});
afterEach(cleanup);

async function addKind(label: RegExp, title: string) {
  fireEvent.click(await screen.findByText(buttonNamed("Add connection")));
  fireEvent.click(button(label, dialog()));
  await within(dialog()).findByText(title);
}

async function openRow(title: RegExp) {
  fireEvent.click(await within(panel()).findByText(buttonNamed(title)));
  await screen.findByText(buttonNamed("Back to connections"));
}

describe("a bot's incoming webhooks", () => {
  it("creates a signed webhook paused, shows its secret once, and takes it through test and enable", async () => {
    const triggers = vi.fn();
    render(<ConnectionsPanel bot="ana" onOpenTriggers={triggers} />);
    await screen.findByText("No connections yet");
    expect(screen.getByText("Connect an account or set up an incoming webhook.")).toBeTruthy();
    await addKind(/^Signed custom webhook/, "Add signed webhook");
    expect(within(dialog()).getByText("Runs on the same machine as this bot. For external events, use your own HTTPS tunnel or reverse proxy.")).toBeTruthy();

    fireEvent.input(field("Public HTTPS origin (optional)"), { target: { value: "https://hooks.example.com/in" } });
    fireEvent.click(button("Create paused"));
    expect(within(dialog()).getByRole("alert").textContent).toBe(ORIGIN_INVALID);
    expect(fake.sent("create")).toEqual([]);

    fireEvent.input(field("Public HTTPS origin (optional)"), { target: { value: "  https://Hooks.Example.com/ " } });
    fireEvent.click(button("Create paused"));
    const secretField = (await screen.findByLabelText("Signing secret")) as HTMLInputElement;
    expect(fake.sent("create")).toEqual([{ action: "create", kind: "generic", repo: "", repositoryId: "", publicOrigin: "https://hooks.example.com" }]);
    const record = fake.records[0];
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("heading", { name: "Local webhook" })).toBeTruthy();
    // Shown once in clear text, at the top of the view, its warning first and Copy beside it.
    expect([secretField.value, secretField.type]).toEqual([record.secret, "text"]);
    const shown = screen.getByRole("region", { name: "New signing secret" });
    expect(shown.firstElementChild!.textContent).toBe("Copy this now. Closing setup or leaving this view hides the secret permanently.");
    expect(within(shown).getByText(buttonNamed("Copy signing secret"))).toBeTruthy();
    const before = (a: Element, b: Element) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    expect(before(shown, document.querySelector(".connection-status-box")!)).toBe(true);
    expect(before(shown, screen.getByRole("region", { name: "Webhook setup" }))).toBe(true);
    expect(field("Local URL").value).toBe(record.view.localUrl);
    expect(field("Public URL").value).toBe(`https://hooks.example.com/hooks/${record.view.id}`);
    expect(screen.getByText("Copy this now. Closing setup or leaving this view hides the secret permanently.")).toBeTruthy();
    fireEvent.click(button("Copy signing secret"));
    await screen.findByText("Copied");
    expect(copied).toEqual([record.secret]);
    // Only the origin is kept; the secret is in no storage.
    expect(localStorage.getItem(ORIGIN_KEY)).toBe("https://hooks.example.com");
    expect(stored()).not.toContain(record.secret);

    fireEvent.click(setup());
    expect(document.body.innerHTML).not.toContain(record.secret);
    fireEvent.click(setup());
    expect(screen.queryByLabelText("Signing secret")).toBeNull();
    expect(screen.getByText("Need a new secret? Choose Manage connection → Rotate secret, then update the sender.")).toBeTruthy();
    expect(document.body.innerHTML).not.toContain(record.secret);

    expect(screen.getByText("Send a local test before enabling this webhook.")).toBeTruthy();
    fireEvent.click(screen.getAllByText(buttonNamed("Send test"))[0]);
    await screen.findByText("Paused");
    expect(screen.getByText("Test received")).toBeTruthy();
    expect(screen.queryByText(buttonNamed("Configure triggers"))).toBeNull();
    fireEvent.click(button("Enable"));
    await screen.findByText("Events appear in Activity.");
    expect(screen.getByText("Waiting for a sender event. Tests do not trigger the bot.")).toBeTruthy();
    fireEvent.click(button("Configure triggers"));
    expect(triggers).toHaveBeenCalledWith(button("Configure triggers"));
    expect(fake.sent("setEnabled")).toEqual([{ action: "setEnabled", id: record.view.id, enabled: true }]);

    fireEvent.click(button("Back to connections"));
    const row = await within(panel()).findByText(buttonNamed(/^Local webhook/));
    expect(row.textContent).toBe(`Local webhookLocal URL · ${record.view.id.slice(-6)}Active`);
  });

  it("rotates after asking, and hides the new secret on leaving the view", async () => {
    const old = fake.add("ana", "generic", { signingVersion: undefined, tested: true, enabled: true });
    render(<ConnectionsPanel bot="ana" />);
    await openRow(/^Local webhook/);
    fireEvent.click(button("Manage connection"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rotate secret" }));
    expect(within(dialog()).getByText("Rotate the signing secret?")).toBeTruthy();
    expect(within(dialog()).getByText("The old secret stops working and the connection pauses. Update your sender to include a signed timestamp before enabling it again.")).toBeTruthy();
    fireEvent.click(button("Rotate secret", dialog()));
    const secretField = (await screen.findByLabelText("Signing secret")) as HTMLInputElement;
    const secret = fake.records[0].secret;
    expect(secretField.value).toBe(secret);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Needs test")).toBeTruthy();
    fireEvent.click(button("Back to connections"));
    await openRow(/^Local webhook/);
    expect(screen.queryByLabelText("Signing secret")).toBeNull();
    fireEvent.click(setup());
    expect(document.body.innerHTML).not.toContain(secret);
    expect(stored()).not.toContain(secret);
    expect(fake.sent("rotate")).toEqual([{ action: "rotate", id: old.id }]);
  });

  it("opens no connection when two appeared in one create, and says so", async () => {
    render(<ConnectionsPanel bot="ana" />);
    await addKind(/^Failed workflow alerts/, "Add GitHub CI webhook");
    expect(button("Create paused").disabled).toBe(true);
    fireEvent.input(field("GitHub repository"), { target: { value: " Octo/Site " } });
    fake.duringCreate = () => void fake.add("ana", "generic");
    fireEvent.click(button("Create paused"));
    await screen.findByText(AMBIGUOUS_CREATE);
    expect(fake.sent("create")[0]).toMatchObject({ kind: "github", repo: "Octo/Site" });
    expect(screen.queryByText(buttonNamed("Back to connections"))).toBeNull();
    const rows = within(screen.getByRole("region", { name: "Incoming webhooks" })).getAllByRole("listitem").map((li) => li.textContent);
    expect(rows).toEqual([
      `Local webhookLocal URL · ${fake.records[0].view.id.slice(-6)}Needs test`,
      `octo/siteCI alerts only · Local URL · ${fake.records[1].view.id.slice(-6)}Needs test`,
    ]);
    expect(document.body.innerHTML).not.toContain(fake.records[1].secret);
  });

  it("builds the public URL from the saved origin, and from the connection's own once it is cleared", async () => {
    localStorage.setItem(ORIGIN_KEY, "https://saved.example.com");
    const c = fake.add("ana", "generic");
    c.url = `https://own.example.com/hooks/${c.id}`;
    render(<ConnectionsPanel bot="ana" />);
    await openRow(/^Local webhook/);
    fireEvent.click(setup());
    expect(field("Public URL").value).toBe(`https://saved.example.com/hooks/${c.id}`);
    expect(field("Public HTTPS origin (optional)").value).toBe("https://saved.example.com");

    fireEvent.input(field("Public HTTPS origin (optional)"), { target: { value: "https://user@saved.example.com" } });
    fireEvent.click(button("Save"));
    expect(screen.getByRole("alert").textContent).toBe(ORIGIN_INVALID);
    expect(localStorage.getItem(ORIGIN_KEY)).toBe("https://saved.example.com");

    fireEvent.input(field("Public HTTPS origin (optional)"), { target: { value: "  " } });
    fireEvent.click(button("Save"));
    expect(localStorage.getItem(ORIGIN_KEY)).toBeNull();
    expect(field("Public URL").value).toBe(`https://own.example.com/hooks/${c.id}`);
    fireEvent.click(button("Copy public URL"));
    await screen.findByText("Copied");
    expect(copied).toEqual([c.url]);
  });

  it("shows a shared webhook without enable, test or rotate, and removes it from this bot only", async () => {
    const c = fake.add("ana", "githubEvents", { repo: "octo/site", shared: true, tested: true, enabled: true });
    render(<ConnectionsPanel bot="ana" />);
    await openRow(/^octo\/site · GitHub events/);
    expect(screen.getByText("This webhook is shared. Configure which events wake this bot in Triggers.")).toBeTruthy();
    for (const name of ["Pause", "Enable", "Send test"]) expect(screen.queryByText(buttonNamed(name))).toBeNull();
    fireEvent.click(setup());
    expect(screen.getByText("The owner manages this endpoint and its signing secret.")).toBeTruthy();
    expect(screen.queryByText(/Need a new secret/)).toBeNull();
    expect(screen.queryByText(buttonNamed("Send test"))).toBeNull();
    fireEvent.click(button("Open GitHub webhook settings"));
    await waitFor(() => expect(catalog.opened).toEqual(["https://github.com/octo/site/settings/hooks"]));

    fireEvent.click(button("Manage connection"));
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["Remove connection"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove connection" }));
    expect(within(dialog()).getByText("Remove this connection?")).toBeTruthy();
    expect(within(dialog()).getByText("This removes the webhook from this bot only. Other bots keep their rules.")).toBeTruthy();
    fireEvent.click(button("Remove connection", dialog()));
    await screen.findByText("No connections yet");
    expect(fake.sent("remove")).toEqual([{ action: "remove", id: c.id }]);
  });

  it("shares a GitHub event webhook that another bot set up for the granted repository", async () => {
    const account = catalog.addAccount("github", "octocat", { repositories: [{ id: "12:34", label: "octo/site" }, { id: "12:35", label: "octo/api" }] });
    catalog.grants.push({ bot: "ana", accountId: account.id, repositoryId: "12:34", canComment: false },
      { bot: "ana", accountId: account.id, repositoryId: "12:35", canComment: false });
    const source = fake.add("ben", "githubEvents", { repo: "octo/site", tested: true, enabled: true }, "12:34");
    render(<ConnectionsPanel bot="ana" />);
    await waitFor(() => expect(within(panel()).getByRole("list", { name: "Accounts" }).textContent).toContain("octocat · 2 repositories"));
    expect(within(panel()).getByRole("heading", { name: /^Saved connections/ }).textContent).toBe("Saved connections 1");
    await addKind(/^Pull requests and failed workflows/, "Add GitHub event webhook");
    expect(screen.queryByText(buttonNamed("Create paused"))).toBeNull();

    // The answer for a repository picked earlier is dropped when it comes after a newer pick.
    let release = () => {};
    fake.gates.reusableGitHubEvents = new Promise((r) => (release = r));
    fireEvent.change(screen.getByLabelText("Repository"), { target: { value: "12:35" } });
    await screen.findByText("Looking for webhooks on this Tarn host…");
    delete fake.gates.reusableGitHubEvents;
    fireEvent.change(screen.getByLabelText("Repository"), { target: { value: "12:34" } });
    const shared = await screen.findByRole("region", { name: "Use an existing webhook" });
    release();
    await waitFor(() => expect(fake.sent("reusableGitHubEvents")).toHaveLength(2));
    expect(screen.getByRole("region", { name: "Use an existing webhook" })).toBe(shared);
    expect(within(shared).getByText("Reuse the same receiver. This bot keeps its own triggers and filters.")).toBeTruthy();
    expect(screen.queryByText(buttonNamed("Create paused"))).toBeNull();
    fireEvent.click(button("Or set up a new receiver"));
    expect(button("Create paused")).toBeTruthy();

    fireEvent.click(button("Use this webhook"));
    await screen.findByText(buttonNamed("Back to connections"));
    expect(fake.sent("attachGitHubEvents")).toEqual([{ action: "attachGitHubEvents", sourceId: source.id, repositoryId: "12:34" }]);
    expect(screen.getByText("This webhook is shared. Configure which events wake this bot in Triggers.")).toBeTruthy();
  });

  it("says when the lookup of shareable webhooks failed, and when the bot has no repository to use", async () => {
    render(<ConnectionsPanel bot="ana" />);
    await addKind(/^Pull requests and failed workflows/, "Add GitHub event webhook");
    await within(dialog()).findByText("Grant this bot access to a GitHub repository before adding a PR event webhook.");
    fireEvent.click(button("Manage GitHub access"));
    await within(dialog()).findByText("Connect an account for this Tarn profile, then grant this bot only what it needs.");
    cleanup();

    const account = catalog.addAccount("github", "octocat", { repositories: [{ id: "12:34", label: "octo/site" }] });
    catalog.grants.push({ bot: "ana", accountId: account.id, repositoryId: "12:34", canComment: false });
    fake.failures.reusableGitHubEvents = "Grant this bot access to that repository first.";
    render(<ConnectionsPanel bot="ana" />);
    await addKind(/^Pull requests and failed workflows/, "Add GitHub event webhook");
    fireEvent.change(await screen.findByLabelText("Repository"), { target: { value: "12:34" } });
    expect((await within(dialog()).findByRole("alert")).textContent).toBe("Could not update the connection.");
    fireEvent.click(button("Retry loading webhooks"));
    fireEvent.input(await screen.findByLabelText("Public HTTPS origin (optional)"), { target: { value: "" } });
    fireEvent.click(button("Create paused"));
    await screen.findByLabelText("Signing secret");
    expect(fake.sent("create")).toEqual([{ action: "create", kind: "githubEvents", repo: "", repositoryId: "12:34", publicOrigin: "" }]);
  });

  it("shows a failed read and a failed action, and lists received events in Activity", async () => {
    const ci = fake.add("ana", "github", {
      repo: "octo/site", tested: true, enabled: true,
      recent: [{ id: 2, at: 1_800_000_100, kind: "received", runId: "99" }, { id: 1, at: 1_800_000_000, kind: "test", runId: null }],
    });
    fake.add("ana", "generic", { localUrl: undefined, relay: "r1", url: "https://relay.example/r1" });
    fake.failures.list = "Could not read or save bot connections.";
    // The clock is the test's, so the retry's interval passes without being waited out.
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(<><ConnectionsPanel bot="ana" /><ConnectionActivity bot="ana" /></>);
      await screen.findByText("Could not load connections.");
      expect(screen.queryByLabelText("Connection activity")).toBeNull();
      // A failed read is tried again on the short interval, not before it.
      await vi.advanceTimersByTimeAsync(4000);
      expect(fake.sent("list")).toHaveLength(1);
      expect(screen.getByText("Could not load connections.")).toBeTruthy();
      await vi.advanceTimersByTimeAsync(1000);
      await waitFor(() => expect(fake.sent("list")).toHaveLength(2));
    } finally {
      vi.useRealTimers();
    }
    const activity = await screen.findByLabelText("Connection activity");
    expect(screen.queryByText("Could not load connections.")).toBeNull();
    expect(within(activity).getAllByRole("listitem").map((li) => li.querySelector(".connection-delivery-label")!.textContent)).toEqual(["Workflow failed · octo/site"]);
    const relay = within(panel()).getByText(buttonNamed(/^Signed webhook/));
    expect(relay.textContent).toBe(`Signed webhookFormer relay webhook · ${fake.records[1].view.id.slice(-6)}Needs reconfiguration`);

    await openRow(/^octo\/site/);
    expect(screen.getByText("Workflow failed").nextSibling!.textContent).toMatch(/^Run #99 · /);
    fireEvent.click(within(panel()).getByText(buttonNamed("Open workflow run")));
    await waitFor(() => expect(catalog.opened).toEqual(["https://github.com/octo/site/actions/runs/99"]));
    expect(screen.queryByText(buttonNamed("Configure triggers"))).toBeNull();
    fireEvent.click(button("Pause"));
    await waitFor(() => expect(ci.enabled).toBe(false));
    fake.failures.setEnabled = "Test the local webhook before enabling it.";
    fireEvent.click(await screen.findByText(buttonNamed("Enable")));
    expect((await within(panel()).findByRole("alert")).textContent).toBe("Test the local webhook before enabling it.");
  });

  it("says, when the backend tells, that the receiver stopped and why, and a test starts it again", async () => {
    const shell = window as unknown as { webkit?: unknown; __tarnShell: { deliverEvent(n: string, p: string): void } };
    shell.webkit = { messageHandlers: { tarnShell: { postMessage: async () => ({ ok: true, json: "null" }) } } };
    try {
      const hook = fake.add("ana", "generic", { tested: true, enabled: true });
      render(<ConnectionsPanel bot="ana" />);
      await openRow(/^Local webhook/);
      expect(within(panel()).queryByRole("alert")).toBeNull();
      expect(within(panel()).queryByText(buttonNamed("Send test"))).toBeNull();

      const why = "The local webhook receiver stopped: it could not accept connections (Invalid argument).";
      fake.receiverStopped = why;
      shell.__tarnShell.deliverEvent("bot-connections-changed", JSON.stringify({ bot: "ana" }));
      const told = await within(panel()).findByRole("alert");
      expect([...told.querySelectorAll("p")].map((p) => p.textContent)).toEqual([
        `Webhooks are not being received. ${why}`,
        "To start the receiver again, send a test from a webhook or enable one.",
      ]);
      // Enabled and tested, the test is the step that starts it without pausing.
      fireEvent.click(button("Send test", panel()));
      await waitFor(() => expect(within(panel()).queryByRole("alert")).toBeNull());
      expect(fake.sent("test")).toEqual([{ action: "test", id: hook.id }]);
      expect(within(panel()).queryByText(buttonNamed("Send test"))).toBeNull();
      expect(button("Pause", panel())).toBeTruthy();
    } finally {
      delete shell.webkit;
    }
  });
});
