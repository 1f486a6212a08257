import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toastStore } from "../toasts/toasts";
import { CatalogFake } from "./catalog_fake";
import { BLOCKED_ADDRESS, createCatalogHolder, type CatalogHolder } from "./catalog_store";

let fake: CatalogFake;
let made: CatalogHolder[];
const holder = (bot: string | null) => {
  const h = createCatalogHolder(bot);
  made.push(h);
  h.start();
  return h;
};
// Lets the answers already given arrive, without moving the clock.
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  fake = new CatalogFake().install();
  made = [];
  toastStore.set([]);
});
afterEach(() => {
  for (const h of made) h.close();
  vi.useRealTimers();
});

describe("the catalogue state holder", () => {
  it("loads once after the current event turn, for its bot or for the profile", async () => {
    fake.addAccount("linear", "Ana's Linear");
    const profile = holder(null);
    const bot = holder("ana");
    expect(fake.calls).toEqual([]);
    await settle();
    expect(fake.calls).toEqual([{ botId: null, request: { action: "list" } }, { botId: "ana", request: { action: "list" } }]);
    expect(profile.store.get()).toMatchObject({ busy: false, problem: "", initialError: false });
    expect(bot.store.get().view!.accounts.map((a) => a.label)).toEqual(["Ana's Linear"]);
  });

  it("runs one request at a time and drops calls made meanwhile", async () => {
    const h = holder(null);
    await settle();
    let open!: () => void;
    fake.gate = new Promise((resolve) => (open = resolve));
    const first = h.run({ action: "start", provider: "linear" });
    expect(h.store.get().busy).toBe(true);
    expect(await h.run({ action: "start", provider: "sentry" })).toBeNull();
    open();
    fake.gate = null;
    expect((await first)!.prompt!.provider).toBe("linear");
    expect(fake.actions()).toEqual(["list", "start"]);
    expect(h.store.get().busy).toBe(false);
  });

  it("marks a failed load apart from a failed change, and a good load clears it", async () => {
    fake.failures.list = "The Tarn connector settings could not be read or saved.";
    const h = holder(null);
    await settle();
    expect(h.store.get()).toMatchObject({ view: null, initialError: true, problem: "" });
    await h.run({ action: "list" });
    expect(h.store.get().initialError).toBe(false);

    fake.failures.disconnect = "The Tarn connector settings could not be read or saved.";
    await h.run({ action: "disconnect", accountId: "acct-9" });
    expect(h.store.get()).toMatchObject({ problem: "The Tarn connector settings could not be read or saved.", initialError: false });
    expect(h.store.get().view).not.toBeNull();
    // The next request starts with the problem cleared; a failure without text gets the general sentence.
    fake.failures.cancel = "";
    await h.run({ action: "cancel", flowId: "f" });
    expect(h.store.get().problem).toBe("Could not update the account connection.");
    h.clearProblem();
    expect(h.store.get().problem).toBe("");
  });

  it("opens a checked sign-in address and blocks any other", async () => {
    const h = holder(null);
    await settle();
    await h.run({ action: "start", provider: "sentry" });
    await settle();
    expect(fake.opened).toEqual(["https://mcp.sentry.dev/oauth/authorize?client_id=tarn&state=s1"]);
    await h.run({ action: "cancel", flowId: h.store.get().view!.prompt!.id });

    for (const url of ["https://github.com:444/login/oauth/authorize", "https://gist.github.com/login/oauth/authorize", "https://github.com/login/oauth/authorize/"]) {
      fake.promptUrl = url;
      await h.run({ action: "start", provider: "github" });
      expect(h.store.get().problem).toBe(BLOCKED_ADDRESS);
      h.reopen();
      await h.run({ action: "cancel", flowId: h.store.get().view!.prompt!.id });
    }
    await settle();
    expect(fake.opened).toHaveLength(1);
  });

  it("polls an open sign-in after its wait, at least a second, until the account is saved", async () => {
    fake.retryAfterSecs = 0;
    const h = holder(null);
    await settle();
    await h.run({ action: "start", provider: "linear" });
    await vi.advanceTimersByTimeAsync(999);
    expect(fake.actions()).toEqual(["list", "start"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.actions()).toEqual(["list", "start", "poll"]);
    fake.browserDone = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.actions()).toEqual(["list", "start", "poll", "poll"]);
    expect(h.store.get().view!.prompt).toBeNull();
    expect(h.store.get().view!.accounts.map((a) => a.provider)).toEqual(["linear"]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.actions()).toHaveLength(4);
  });

  it("does not poll a GitHub sign-in, nor while a problem is shown, nor after closing", async () => {
    const h = holder(null);
    await settle();
    await h.run({ action: "start", provider: "github" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.actions()).toEqual(["list", "start"]);
    await h.run({ action: "cancel", flowId: h.store.get().view!.prompt!.id });

    fake.promptUrl = "https://mcp.linear.app:8443/authorize";
    await h.run({ action: "start", provider: "linear" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.actions()).toEqual(["list", "start", "cancel", "start"]);
    h.clearProblem();
    await vi.advanceTimersByTimeAsync(2000);
    expect(fake.actions().at(-1)).toBe("poll");
    h.close();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.actions()).toHaveLength(5);
  });

  it("makes the other holders read again after a change that leaves no sign-in open", async () => {
    const linear = fake.addAccount("linear", "Team Linear");
    const settings = holder(null);
    const ana = holder("ana");
    await settle();
    fake.calls = [];
    await ana.run({ action: "assign", accountId: linear.id, repositoryId: null, canComment: false });
    await settle();
    expect(fake.calls).toEqual([
      { botId: "ana", request: { action: "assign", accountId: linear.id, repositoryId: null, canComment: false } },
      { botId: null, request: { action: "list" } },
    ]);
    expect(settings.store.get().view!.accounts[0].usedBy).toEqual(["Ana"]);

    // A sign-in still open tells no one; a closed holder neither reads nor takes an answer.
    fake.calls = [];
    await settings.run({ action: "start", provider: "sentry" });
    await settings.run({ action: "poll", flowId: settings.store.get().view!.prompt!.id });
    expect(fake.actions()).toEqual(["start", "poll"]);
    ana.close();
    fake.browserDone = true;
    await settings.run({ action: "poll", flowId: settings.store.get().view!.prompt!.id });
    await settle();
    expect(fake.actions()).toEqual(["start", "poll", "poll"]);
  });

  it("keeps its open sign-in across a reload, so it can still be polled or cancelled", async () => {
    const sentry = fake.addAccount("sentry", "Errors");
    const settings = holder(null);
    const ana = holder("ana");
    await settle();
    await settings.run({ action: "start", provider: "linear" });
    const flowId = settings.store.get().view!.prompt!.id;
    await ana.run({ action: "assign", accountId: sentry.id, repositoryId: null, canComment: false });
    await settle();
    expect(fake.calls.at(-1)).toEqual({ botId: null, request: { action: "list" } });
    expect(settings.store.get().view!.accounts[0].usedBy).toEqual(["Ana"]);
    expect(settings.store.get().view!.prompt!.id).toBe(flowId);
    await vi.advanceTimersByTimeAsync(2000);
    expect(fake.calls.at(-1)!.request).toEqual({ action: "poll", flowId });
    await settings.run({ action: "cancel", flowId });
    await settings.run({ action: "list" });
    expect(settings.store.get().view!.prompt).toBeNull();
  });

  it("keeps no secret and no connection code in its state", async () => {
    const h = holder(null);
    await settle();
    await h.run({ action: "start", provider: "github" });
    const code = "c0De_-".repeat(7) + "x";
    await h.run({ action: "finishGitHub", flowId: h.store.get().view!.prompt!.id, code: ` ${code} ` });
    expect(fake.calls.at(-1)!.request).toEqual({ action: "finishGitHub", flowId: "flow1", code: ` ${code} ` });
    await h.run({ action: "repositories", accountId: fake.accounts[0].id });
    const state = JSON.stringify(h.store.get());
    expect(state).toContain("octocat");
    expect(state).not.toContain(code);
    expect(state).not.toContain(fake.accounts[0].secret);
    expect(state).not.toMatch(/token|secret|proof/i);
  });
});
