// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { TriggerConfig, TriggerSource } from "../../ipc/generated";
import {
  bindToSource, canSave, citedSkills, connectionNames, editorKind, EVENTS_BY_KIND, initialKind, newConfig, normaliseConfig, openConfig, overLimits,
  skillProblem, sourceChoiceLabels, sourceSummary, toggleEvent, triggerSummary, type SkillsState,
} from "./trigger_rules";

const src = (id: string, kind: TriggerSource["kind"], label = "owner/repo", active = true): TriggerSource => ({ id, label, kind, active });
const gh = src("a".repeat(24) + "11111111", "githubEvents", "acme/api");
const hook = src("b".repeat(24) + "22222222", "generic", "Signed webhook");
const alerts = src("c".repeat(32), "github", "acme/api");

const base = (patch: Partial<TriggerConfig> = {}): TriggerConfig => ({
  name: "Review", sourceId: gh.id, events: ["github.pull_request.opened"], targetBranch: null, label: null, ignoreDrafts: false,
  instructions: "Review it.", skill: null, allowPublish: false, checkProfile: null, ...patch,
});
const loaded = (...names: string[]): SkillsState => ({ status: "loaded", names });

describe("binding and kinds", () => {
  it("binds a new trigger only when exactly one source is usable, and a generic one gets its event", () => {
    expect(newConfig([hook, alerts])).toMatchObject({ sourceId: hook.id, events: ["webhook.received"] });
    expect(newConfig([gh])).toMatchObject({ sourceId: gh.id, events: [] });
    expect(newConfig([gh, hook])).toMatchObject({ sourceId: "", events: [] });
    expect(newConfig([alerts]).sourceId).toBe("");
  });

  it("clears the old source's filters when binding", () => {
    const bound = bindToSource(base({ targetBranch: "main", label: "x", checkProfile: "p", ignoreDrafts: true, allowPublish: true,
      webhookPayload: { filters: [], contextPaths: ["/a"] } }), hook);
    expect(bound).toEqual({ ...base(), sourceId: hook.id, events: ["webhook.received"] });
  });

  it.each([
    ["the listed source's kind", base({ sourceId: hook.id, events: [] }), [gh, hook], "generic"],
    ["generic for a gone source with webhook events", base({ sourceId: "gone", events: ["webhook.received"] }), [gh], "generic"],
    ["GitHub for a gone source with other events", base({ sourceId: "gone", events: ["github.workflow_run.failed"] }), [hook], "githubEvents"],
    ["the only kind with sources", base({ sourceId: "", events: [] }), [hook, alerts], "generic"],
    ["none with two kinds", base({ sourceId: "", events: [] }), [gh, hook], null],
  ] as const)("opens on %s", (_, config, sources, kind) => {
    expect(initialKind(config, [...sources])).toBe(kind);
  });

  it("names each connection a trigger can use as the Connections panel does, never by its kind alone", () => {
    const second = src("d".repeat(32), "githubEvents", "acme/web");
    const other = src("e".repeat(24) + "87654321", "generic", hook.label);
    const { labels, ambiguous } = connectionNames([gh, second, hook, alerts, other]);
    expect([...labels.entries()]).toEqual([
      [gh.id, "acme/api · GitHub events"], [second.id, "acme/web · GitHub events"],
      [hook.id, `${hook.label} · …${hook.id.slice(-8)}`], [other.id, `${hook.label} · …87654321`],
    ]);
    expect(ambiguous).toBe(true);
    expect(editorKind(base({ sourceId: second.id }), [gh, second, hook])).toBe("githubEvents");
    expect(editorKind(base({ sourceId: alerts.id }), [alerts])).toBeNull();
  });

  it("tells sources with one label apart by the id ending, or the whole id when endings clash", () => {
    const a = src("x".repeat(24) + "abcdefgh", "generic", "Signed webhook");
    const b = src("y".repeat(24) + "12345678", "generic", "Signed webhook");
    const c = src("z".repeat(24) + "12345678", "generic", "Signed webhook");
    const d = src("w".repeat(32), "generic", "Direct webhook");
    const { labels, ambiguous } = sourceChoiceLabels([a, b, c, d]);
    expect(ambiguous).toBe(true);
    expect([...labels.values()]).toEqual([
      "Signed webhook · …abcdefgh", `Signed webhook · ${b.id}`, `Signed webhook · ${c.id}`, "Direct webhook",
    ]);
    expect(sourceChoiceLabels([a, d]).ambiguous).toBe(false);
  });

  it("shows a source outside the editor as paused or unavailable", () => {
    expect(sourceSummary(gh.id, [gh])).toBe("acme/api");
    expect(sourceSummary(gh.id, [{ ...gh, active: false }])).toBe("acme/api · Source paused");
    expect(sourceSummary("gone", [gh])).toBe("Source unavailable");
  });
});

describe("events", () => {
  const offered = EVENTS_BY_KIND.githubEvents;
  const pr = base({ label: "needs-review", ignoreDrafts: true, allowPublish: true, checkProfile: "tests", targetBranch: "main" });

  it("adds in the offered order and drops pull-request fields once another event joins or the last goes", () => {
    const both = toggleEvent(pr, "github.pull_request.reopened", true, offered);
    expect(both.events).toEqual(["github.pull_request.opened", "github.pull_request.reopened"]);
    expect(both.label).toBe("needs-review");
    const mixed = toggleEvent(toggleEvent(both, "github.workflow_run.failed", true, offered), "github.pull_request.synchronize", true, offered);
    expect(mixed.events).toEqual(["github.pull_request.opened", "github.pull_request.reopened", "github.pull_request.synchronize", "github.workflow_run.failed"]);
    expect(mixed).toMatchObject({ label: null, ignoreDrafts: false, allowPublish: false, checkProfile: null, targetBranch: "main" });
    const none = toggleEvent(pr, "github.pull_request.opened", false, offered);
    expect(none).toMatchObject({ events: [], label: null, ignoreDrafts: false, allowPublish: false, checkProfile: null, targetBranch: null });
  });
});

describe("normalisation", () => {
  const payload = { filters: [], contextPaths: ["/a"] };
  it.each([
    ["trims texts and empties become null",
      base({ name: "  Review ", instructions: " Go \n", targetBranch: "  ", label: " bug ", checkProfile: "" }), null,
      { name: "Review", instructions: "Go", targetBranch: null, label: "bug", checkProfile: null }],
    ["drops repeated events", base({ events: ["github.pull_request.opened", "github.pull_request.opened"] }), null,
      { events: ["github.pull_request.opened"] }],
    ["keeps the branch but no pull-request fields for a workflow event",
      base({ events: ["github.workflow_run.failed"], targetBranch: " main ", label: "x", ignoreDrafts: true, allowPublish: true, checkProfile: "p" }), null,
      { targetBranch: "main", label: null, ignoreDrafts: false, allowPublish: false, checkProfile: null }],
    ["keeps the payload and no branch for a webhook", base({ sourceId: hook.id, events: ["webhook.received"], targetBranch: "main" }), payload,
      { targetBranch: null, webhookPayload: payload }],
    ["drops a payload elsewhere and always saves skill null", base({ skill: "lint" }), payload, { skill: null }],
  ] as const)("%s", (_, config, p, expected) => {
    const out = normaliseConfig(config as TriggerConfig, p);
    expect(out).toMatchObject(expected);
    if (!("webhookPayload" in expected)) expect("webhookPayload" in out).toBe(false);
  });

  it.each([
    ["name", { name: "n".repeat(64) }, false], ["name", { name: "n".repeat(65) }, true], ["name", { name: "é".repeat(33) }, true],
    ["branch", { events: ["github.workflow_run.failed"], targetBranch: "b".repeat(201) }, true],
    ["label", { label: "l".repeat(120) }, false], ["label", { label: "l".repeat(121) }, true],
    ["profile", { checkProfile: "p".repeat(65) }, true],
    ["instructions", { instructions: "i".repeat(8192) }, false], ["instructions", { instructions: "€".repeat(2731) }, true],
  ] as const)("byte limit of the %s (%#)", (_, patch, over) => {
    expect(overLimits(normaliseConfig(base(patch as Partial<TriggerConfig>), null))).toBe(over);
  });

  it("allows saving only a complete config on a listed source with its kind's events", () => {
    const ok = normaliseConfig(base(), null);
    expect(canSave(ok, [gh], true, null)).toBe(true);
    expect(canSave(normaliseConfig(base({ name: "  " }), null), [gh], true, null)).toBe(false);
    expect(canSave(normaliseConfig(base({ instructions: " " }), null), [gh], true, null)).toBe(false);
    expect(canSave(ok, [hook], true, null)).toBe(false);
    expect(canSave(normaliseConfig(base({ events: [] }), null), [gh], true, null)).toBe(false);
    expect(canSave(normaliseConfig(base({ events: ["webhook.received"] }), null), [gh], true, null)).toBe(false);
    expect(canSave(ok, [gh], false, null)).toBe(false);
    expect(canSave(ok, [gh], true, "Loading skills…")).toBe(false);
  });
});

describe("skills", () => {
  it("cites names after the prefixes with brackets and trailing marks removed", () => {
    expect(citedSkills("Use skill://review-notes, then (skill://lint). Also skil://fmt! and skill://lint")).toEqual({
      names: ["review-notes", "lint", "fmt"], invalid: false,
    });
    expect(citedSkills("skill://Review").invalid).toBe(true);
    expect(citedSkills("see skill://")).toMatchObject({ invalid: true });
  });

  it.each([
    ["skill://bad_name", loaded(), "Complete the skill link or remove it from these instructions."],
    ["skill://a skill://b skill://c skill://d skill://e", loaded("a", "b", "c", "d", "e"), "Use up to four skills in these instructions."],
    ["skill://a skill://a skill://a skill://a skill://a", loaded("a"), null],
    ["skill://lint", loaded("fmt"), "Enable lint on this bot or remove its link."],
    ["skill://lint", { status: "failed" }, "Could not load skills. You can still save without a skill."],
    ["skill://lint", { status: "loading" }, "Loading skills…"],
    ["no links", { status: "loading" }, null],
  ] as const)("%s → %s", (text, skills, problem) => {
    expect(skillProblem(text, skills as SkillsState)).toBe(problem);
  });

  it("opens a stored skill as a link after a blank line, once", () => {
    expect(openConfig(base({ skill: "lint" }))).toMatchObject({ instructions: "Review it.\n\nskill://lint", skill: null });
    expect(openConfig(base({ skill: "lint", instructions: "Run (skill://lint)." })).instructions).toBe("Run (skill://lint).");
    expect(openConfig(base({ skill: "lint", instructions: "" })).instructions).toBe("skill://lint");
  });
});

describe("row summary", () => {
  it("lists source, events, review comments and test profile", () => {
    const config = base({ events: ["github.pull_request.opened", "github.pull_request.synchronize"], checkProfile: "unit" });
    expect(triggerSummary(config, [gh], [])).toBe("acme/api · Pull request opened · Pull request updated · Test profile: unit");
    expect(triggerSummary(config, [gh], ["ACME/API"])).toBe(
      "acme/api · Pull request opened · Pull request updated · GitHub review comments allowed · Test profile: unit");
    expect(triggerSummary(base({ events: ["github.workflow_run.failed"] }), [gh], ["acme/api"])).toBe("acme/api · Workflow failed");
    expect(triggerSummary(base({ allowPublish: true, sourceId: "gone" }), [gh], [])).toBe(
      "Source unavailable · Pull request opened · GitHub review comments allowed");
  });
});
