// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { CatalogAccountView, CatalogProvider } from "./catalog_api";
import {
  checkedSignInAddress, connectionCodeReady, entryMatches, labelMatches, PROVIDER_ENTRIES, removalHint, removalNotice, usageText,
  WEBHOOK_KINDS, webhookSearchEntry,
} from "./catalog_rules";

describe("the sign-in address check", () => {
  it.each<[CatalogProvider, string, string | null]>([
    ["github", "https://github.com/login/oauth/authorize?client_id=a&state=b", "https://github.com/login/oauth/authorize?client_id=a&state=b"],
    ["github", "HTTPS://GitHub.com/login/oauth/authorize?x=1", "https://github.com/login/oauth/authorize?x=1"],
    ["linear", "https://mcp.linear.app/authorize?state=s", "https://mcp.linear.app/authorize?state=s"],
    ["sentry", "https://mcp.sentry.dev/oauth/authorize?state=s", "https://mcp.sentry.dev/oauth/authorize?state=s"],
    ["github", "https://github.com:8443/login/oauth/authorize", null],
    ["github", "https://github.com:443/login/oauth/authorize", null],
    ["github", "https://evil.example/login/oauth/authorize", null],
    ["github", "https://github.com.evil.example/login/oauth/authorize", null],
    ["github", "https://github.com/login/oauth/authorize/", null],
    ["github", "http://github.com/login/oauth/authorize", null],
    ["github", "https://user:pw@github.com/login/oauth/authorize", null],
    ["github", "https://user@github.com/login/oauth/authorize", null],
    ["github", "https://github.com/login/oauth/authorize#frag", null],
    ["github", "https://github.com/login/oauth/authorize#", null],
    ["github", "javascript:alert(1)", null],
    ["github", "not an address", null],
    ["linear", "https://github.com/login/oauth/authorize", null],
    ["sentry", "https://mcp.sentry.dev/authorize", null],
  ])("%s %s", (provider, raw, expected) => {
    expect(checkedSignInAddress(provider, raw)).toBe(expected);
  });
});

describe("the provider search", () => {
  const ids = (query: string) => PROVIDER_ENTRIES.filter((e) => entryMatches(e, query)).map((e) => e.id);
  const kinds = (query: string) => WEBHOOK_KINDS.map(webhookSearchEntry).filter((e) => entryMatches(e, query)).map((e) => e.id);
  it.each<[string, string[]]>([
    ["", ["github", "linear", "sentry", "webhook"]],
    ["   ", ["github", "linear", "sentry", "webhook"]],
    ["ISSUES", ["linear", "sentry"]],
    ["pull  request", ["github"]],
    ["error tracking", ["sentry"]],
    ["hmac", ["webhook"]],
    ["issue github", []],
  ])("providers for %j", (query, expected) => expect(ids(query)).toEqual(expected));
  it("finds every webhook kind by the word webhook, and each by its own words", () => {
    expect(kinds("webhooks")).toEqual(["githubEvents", "github", "generic"]);
    expect(kinds("notifications")).toEqual(["github"]);
    expect(kinds("github triggers")).toEqual(["githubEvents"]);
    expect(entryMatches(PROVIDER_ENTRIES[3], "webhooks")).toBe(false);
  });
  it("matches repositories by every word of the query", () => {
    expect(labelMatches("Octo/Site-Docs", "site octo")).toBe(true);
    expect(labelMatches("octo/site", "octo api")).toBe(false);
  });
});

describe("account texts", () => {
  const account = (provider: CatalogProvider, usedBy: string[], officialGithub = false): CatalogAccountView => ({
    id: "a", provider, label: "x", assigned: false, officialGithub, repository: null, grants: [], usedBy,
  });
  it("counts the bots that use an account", () => {
    expect([[], ["Ana"], ["Ana", "Ben", "Cy"]].map((u) => usageText(account("linear", u)))).toEqual(
      ["Not used by any bot", "Used by 1 bot", "Used by 3 bots"]);
  });
  it("tells what removing an account does by provider and kind", () => {
    expect(removalHint(account("sentry", []))).toMatch(/try to revoke the saved tokens at the provider/);
    expect(removalHint(account("github", [], true))).toBe("Removes access for every bot in this Tarn profile. Triggers that depend on these repository grants stop running.");
    expect(removalHint(account("github", []))).toMatch(/use GitHub’s settings\.$/);
    expect([
      { provider: "linear", officialGithub: false, remoteRevoked: true },
      { provider: "linear", officialGithub: false, remoteRevoked: false },
      { provider: "github", officialGithub: true, remoteRevoked: true },
      { provider: "github", officialGithub: true, remoteRevoked: false },
      { provider: "github", officialGithub: false, remoteRevoked: true },
    ].map((r) => removalNotice(r as never))).toEqual([
      "The provider accepted token revocation.",
      "The provider did not confirm revocation. You can revoke the connection in its settings.",
      "The Tarn GitHub service ended this session and removed its repository grants.",
      "The local account was removed. If you want to revoke GitHub access now, use GitHub’s application settings.",
      "To revoke access on GitHub, choose your app under Authorized GitHub Apps and select Revoke.",
    ]);
  });
  it("accepts a connection code of 43 URL-safe characters, trimmed", () => {
    const code = "A".repeat(20) + "b_-9" + "c".repeat(19);
    expect([code, ` ${code}\n`, code.slice(1), code + "x", code.slice(1) + "+", code.slice(1) + "/", ""].map(connectionCodeReady))
      .toEqual([true, true, false, false, false, false, false]);
  });
});
