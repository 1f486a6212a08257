import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { defaults, snapshotOf } from "../settings/fixtures";
import { firstRoute } from "../settings/sections";
import { SettingsView } from "../settings/SettingsView";
import { settings } from "../settings/settings_store";
import { buttonNamed } from "../test_queries";
import { CatalogFake } from "./catalog_fake";
import { CatalogApps } from "./CatalogApps";
import { ConnectionsFake } from "./connections_fake";
import { ConnectionsPanel } from "./ConnectionsPanel";

let fake: CatalogFake;
const REPOS = [{ id: "12:34", label: "octo/site" }, { id: "12:35", label: "octo/api" }, { id: "12:36", label: "octo/docs" }];
const CODE = "Zx9_-".repeat(8) + "abc";

const button = (name: string | RegExp, within_: HTMLElement = document.body) => within(within_).getByText(buttonNamed(name)) as HTMLButtonElement;
const dialog = () => screen.getByRole("dialog");
const rowTexts = () => screen.getAllByRole("listitem").map((li) => li.textContent);
const sent = (action: string) => fake.calls.filter((c) => c.request.action === action);

beforeEach(() => {
  fake = new CatalogFake().install();
  new ConnectionsFake().install(fake);
  // Polling has its own test over the holder; here it stays out of the way.
  fake.retryAfterSecs = 3600;
});
afterEach(cleanup);

describe("the Apps section of the settings", () => {
  it("is the Connections section's panel", async () => {
    fake.others.get_config = () => snapshotOf(defaults());
    fake.addAccount("sentry", "acme-errors");
    await settings.load();
    render(<SettingsView request={firstRoute("connections")} onClose={() => undefined} />);
    // By its label: the whole settings view is large for a role query.
    const apps = await screen.findByLabelText("Apps", { selector: "section" });
    expect(apps.closest("#settings-connected-apps")).not.toBeNull();
    await waitFor(() => expect(within(apps).getAllByRole("listitem").map((li) => li.textContent)[2]).toBe("Sentryacme-errors · Not used by any botConnected"));
  });

  it("lists each provider with its account and how many bots use it", async () => {
    const github = fake.addAccount("github", "octocat", { repositories: REPOS });
    fake.grants.push({ bot: "ana", accountId: github.id, repositoryId: "12:34", canComment: true },
      { bot: "ben", accountId: github.id, repositoryId: "12:35", canComment: false });
    render(<CatalogApps />);
    expect(button(/^GitHub/).disabled).toBe(true);
    await waitFor(() => expect(button(/^GitHub/).disabled).toBe(false));
    expect(rowTexts()).toEqual([
      "GitHuboctocat · Used by 2 botsConnected",
      "LinearFind and read issues",
      "SentryOrganizations and error issues",
    ]);
    fireEvent.click(button(/^GitHub/));
    expect(within(dialog()).getByText("Used by 2 bots: Ana, Ben")).toBeTruthy();
  });

  it("says when the accounts could not be read, and loads them again on request", async () => {
    fake.failures.list = "The Tarn connector settings could not be read or saved.";
    render(<CatalogApps />);
    await screen.findByText("Could not read account connections.");
    expect(button(/^Linear/).disabled).toBe(true);
    fireEvent.click(button("Retry loading accounts"));
    await waitFor(() => expect(button(/^Linear/).disabled).toBe(false));
    expect(screen.queryByText("Could not read account connections.")).toBeNull();
  });

  it("connects GitHub: waits for the code, cancels, and finishes with the trimmed code", async () => {
    render(<CatalogApps />);
    await waitFor(() => expect(button(/^GitHub/).disabled).toBe(false));
    fireEvent.click(button(/^GitHub/));
    expect(within(dialog()).getByText("Connect this account once in Tarn. Each bot needs its own grant.")).toBeTruthy();
    const step = () => dialog().querySelector('[aria-current="step"]')!.textContent;
    expect(step()).toBe("Authorize");

    fireEvent.click(button("Connect with GitHub"));
    await screen.findByText("After authorizing Tarn on GitHub, copy the code shown in your browser and paste it here.");
    expect(step()).toBe("Connection code");
    expect(fake.opened).toEqual(["https://github.com/login/oauth/authorize?client_id=tarn&state=s1"]);
    const field = screen.getByLabelText("Connection code") as HTMLInputElement;
    expect([field.placeholder, field.maxLength, field.autocomplete]).toEqual(["Paste the code from your browser", 48, "off"]);
    expect(button("Verify code").disabled).toBe(true);
    fireEvent.input(field, { target: { value: CODE } });
    fireEvent.click(button("Cancel sign-in"));
    await screen.findByText(buttonNamed("Connect with GitHub"));
    expect(sent("cancel").map((c) => c.request)).toEqual([{ action: "cancel", flowId: "flow1" }]);

    fireEvent.click(button("Connect with GitHub"));
    const again = (await screen.findByLabelText("Connection code")) as HTMLInputElement;
    expect(again.value).toBe("");
    fireEvent.input(again, { target: { value: CODE.slice(1) } });
    expect(button("Verify code").disabled).toBe(true);
    fireEvent.input(again, { target: { value: `  ${CODE}\n` } });
    fireEvent.click(button("Verify code"));
    await within(dialog()).findByText("octocat");
    // Connecting granted nothing, and the dialog says so beside the account.
    expect(within(dialog()).getByRole("status").textContent).toBe("Account connected. No bot has been given access automatically.");
    expect(sent("finishGitHub").map((c) => c.request)).toEqual([{ action: "finishGitHub", flowId: "flow2", code: CODE }]);
    expect(document.body.textContent).not.toContain(fake.accounts[0].secret);
    fireEvent.click(button("Done"));
    await waitFor(() => expect(rowTexts()[0]).toBe("GitHuboctocat · Not used by any botConnected"));
  });

  it.each([
    ["github", { officialGithubReady: false }, "GitHub sign-in unavailable"],
    ["linear", { other: "sentry" }, "Finish or cancel the other account sign-in first."],
  ] as const)("shows why %s cannot be connected now", async (provider, setup, text) => {
    if ("officialGithubReady" in setup) fake.officialGithubReady = false;
    render(<CatalogApps />);
    const row = new RegExp(`^${provider === "github" ? "GitHub" : "Linear"}`);
    if ("other" in setup) {
      await waitFor(() => expect(button(/^Sentry/).disabled).toBe(false));
      fireEvent.click(button(/^Sentry/));
      fireEvent.click(button("Connect account"));
      await screen.findByText("Sign in with the provider in your browser, then return here.");
      fireEvent.click(button("Done"));
    }
    await waitFor(() => expect(button(row).disabled).toBe(false));
    fireEvent.click(button(row));
    await within(dialog()).findByText(text);
    if ("other" in setup) {
      fireEvent.click(button("Cancel sign-in"));
      await screen.findByText(buttonNamed("Connect account"));
      expect(sent("cancel")).toHaveLength(1);
    } else {
      expect(screen.getByText("This Tarn build is missing the official GitHub service URL. An updated build is needed to connect.")).toBeTruthy();
    }
  });

  it("removes an account after asking, then tells what happened at the provider", async () => {
    fake.addAccount("github", "octocat");
    render(<CatalogApps />);
    await waitFor(() => expect(button(/^GitHub/).disabled).toBe(false));
    fireEvent.click(button(/^GitHub/));
    fireEvent.click(button("Remove account from Tarn"));
    const hint = "Removes access for every bot in this Tarn profile. Triggers that depend on these repository grants stop running.";
    await within(dialog()).findByText("Disconnect this account?");
    expect(within(dialog()).getByText(hint)).toBeTruthy();
    fireEvent.click(button("Keep account"));
    await within(dialog()).findByText("Connect this account once in Tarn. Each bot needs its own grant.");
    expect(sent("disconnect")).toHaveLength(0);

    fireEvent.click(button("Remove account from Tarn"));
    fireEvent.click(await screen.findByText(buttonNamed("Remove account from Tarn")));
    await within(dialog()).findByText("Account removed from Tarn.");
    expect(within(dialog()).getByText("The Tarn GitHub service ended this session and removed its repository grants.")).toBeTruthy();
    // The notice stays in place of the sign-in panel.
    expect(screen.queryByText(buttonNamed("Connect with GitHub"))).toBeNull();
    fireEvent.click(button("Open GitHub application settings"));
    await waitFor(() => expect(fake.opened).toEqual(["https://github.com/settings/applications"]));
    expect(rowTexts()[0]).toBe("GitHubPull requests, checks and workflow runs");
    fireEvent.click(button("Done"));
    fireEvent.click(button(/^GitHub/));
    expect(button("Connect with GitHub", dialog())).toBeTruthy();
  });
});

async function openApp(label: string) {
  fireEvent.click(await screen.findByText(buttonNamed("Add connection")));
  fireEvent.click(button(new RegExp(`^${label}`), dialog()));
}

describe("the bot's account view", () => {
  it("connects a missing Linear account, reads the bot's view again, grants and revokes it", async () => {
    render(<ConnectionsPanel bot="ana" />);
    await screen.findByText("No connections yet");
    fireEvent.click(button("Add connection"));
    fireEvent.input(within(dialog()).getByLabelText("Search apps"), { target: { value: "issues" } });
    expect(within(dialog()).getAllByRole("listitem").map((li) => li.textContent)).toEqual(
      ["LinearFind and read issues", "SentryOrganizations and error issues"]);
    fireEvent.click(button(/^Linear/, dialog()));
    await within(dialog()).findByText("Connect an account for this Tarn profile, then grant this bot only what it needs.");

    fireEvent.click(await screen.findByText(buttonNamed("Connect account")));
    await screen.findByText("Sign in with the provider in your browser, then return here.");
    expect(fake.calls.filter((c) => c.request.action === "start")).toEqual([{ botId: null, request: { action: "start", provider: "linear" } }]);
    fake.browserDone = true;
    fireEvent.click(button("Check connection"));
    await within(dialog()).findByText("Connected in Tarn");
    expect(within(dialog()).getByText("Account connected. No bot has been given access automatically.")).toBeTruthy();
    expect(within(dialog()).getByText("Choose what this bot can use from the account connected in Tarn.")).toBeTruthy();
    expect(fake.calls.some((c) => c.botId === "ana" && c.request.action === "list" && fake.calls.indexOf(c) > fake.calls.findIndex((x) => x.request.action === "poll"))).toBe(true);
    expect(screen.getByText("No access for this bot")).toBeTruthy();

    fireEvent.click(button("Grant to this bot"));
    fireEvent.click(button("Grant to this bot"));
    await screen.findByText("Available to this bot");
    expect(sent("assign")).toEqual([{ botId: "ana", request: { action: "assign", accountId: "acct-2", repositoryId: null, canComment: false } }]);
    expect(screen.getByText(/Linear workspace\. This version cannot limit access to one project or team\./)).toBeTruthy();

    fireEvent.click(button("Revoke from this bot"));
    await screen.findByText("No access for this bot");
    expect(sent("revoke").map((c) => c.request)).toEqual([{ action: "revoke", accountId: "acct-2" }]);
    fireEvent.click(button("Back to catalog"));
    expect(button(/^Linear/, dialog())).toBeTruthy();
  });

  it("grants a GitHub repository through the picker, switches its comments and removes it", async () => {
    const github = fake.addAccount("github", "octocat", { repositories: REPOS });
    render(<ConnectionsPanel bot="ana" />);
    await openApp("GitHub");
    await within(dialog()).findByRole("listbox");
    expect(sent("repositories").map((c) => [c.botId, c.request])).toEqual([["ana", { action: "repositories", accountId: github.id }]]);
    expect(within(dialog()).getAllByRole("option").map((o) => o.textContent)).toEqual(["octo/site", "octo/api", "octo/docs"]);
    expect(button("Grant to this bot").disabled).toBe(true);

    fireEvent.input(within(dialog()).getByLabelText("Search repositories"), { target: { value: "API" } });
    expect(within(dialog()).getAllByRole("option").map((o) => o.textContent)).toEqual(["octo/api"]);
    fireEvent.click(button("octo/api"));
    expect(within(dialog()).getByRole("option", { selected: true }).textContent).toBe("octo/apiSelected");
    fireEvent.click(screen.getByRole("switch", { name: "Allow PR review comments" }));
    fireEvent.click(button("Grant to this bot"));
    fireEvent.click(button("Grant to this bot"));
    await within(dialog()).findByText("Granted to this bot");
    expect(sent("assign").map((c) => c.request)).toEqual([{ action: "assign", accountId: github.id, repositoryId: "12:35", canComment: true }]);
    const granted = () => within(screen.getByRole("region", { name: "Granted to this bot" }));
    expect(granted().getByText("Read and comment")).toBeTruthy();
    // The picker offers the rest, with nothing chosen and comments off again.
    fireEvent.input(within(dialog()).getByLabelText("Search repositories"), { target: { value: "" } });
    await waitFor(() => expect(within(dialog()).getAllByRole("option").map((o) => o.textContent)).toEqual(["octo/site", "octo/docs"]));
    expect((screen.getByRole("switch", { name: "Allow PR review comments" }) as HTMLInputElement).checked).toBe(false);

    fireEvent.click(granted().getByRole("switch", { name: "Allow PR review comments on octo/api" }));
    await waitFor(() => expect(granted().getByText("Read only")).toBeTruthy());
    expect(sent("assign").at(-1)!.request).toEqual({ action: "assign", accountId: github.id, repositoryId: "12:35", canComment: false });

    fireEvent.click(button("Remove access to octo/api"));
    await waitFor(() => expect(screen.queryByText("Granted to this bot")).toBeNull());
    expect(sent("revokeRepository").map((c) => c.request)).toEqual([{ action: "revokeRepository", accountId: github.id, repositoryId: "12:35" }]);
  });

  it("grants a legacy account's repository read-only, and says when nothing is left to grant", async () => {
    const github = fake.addAccount("github", "old-app", { officialGithub: false, repositories: [REPOS[0]] });
    render(<ConnectionsPanel bot="ana" />);
    await openApp("GitHub");
    fireEvent.click(await screen.findByText(buttonNamed("octo/site")));
    expect(screen.queryByRole("switch")).toBeNull();
    fireEvent.click(button("Grant to this bot"));
    await screen.findByText("This bot already has access to all available repositories.");
    expect(sent("assign").map((c) => c.request)).toEqual([{ action: "assign", accountId: github.id, repositoryId: "12:34", canComment: false }]);
    expect(screen.getByText("Read only")).toBeTruthy();
    // The panel lists the account now granted.
    expect(screen.getByRole("region", { name: "Connections" }).textContent).toContain("old-app · octo/site");

    github.repositories = [];
    fake.grants = [];
    fireEvent.click(button("Refresh repositories"));
    await screen.findByText("No repositories are available. Install or configure the Tarn app on GitHub, then refresh.");
  });

  it("shows a failed request's sentence and keeps the last view", async () => {
    fake.addAccount("github", "octocat", { repositories: REPOS });
    fake.failures.assign = "Remove a repository before adding another to this bot.";
    render(<ConnectionsPanel bot="ana" />);
    await openApp("GitHub");
    fireEvent.click(await screen.findByText(buttonNamed("octo/docs")));
    fireEvent.click(button("Grant to this bot"));
    expect((await within(dialog()).findByRole("alert")).textContent).toBe("Remove a repository before adding another to this bot.");
    expect(within(dialog()).getByRole("option", { selected: true }).textContent).toBe("octo/docsSelected");
    fireEvent.click(button("Grant to this bot"));
    await within(dialog()).findByText("Granted to this bot");
    expect(within(dialog()).queryByRole("alert")).toBeNull();
  });
});
