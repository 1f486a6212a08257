import { describe, expect, it } from "vitest";
import type { WebhookFilter, WebhookPayloadConfig } from "../../ipc/generated";
import {
  displayPath, evaluatePayload, filterOfDraft, isValidPath, isValidPayloadConfig, newFilterDraft, parseNumber, parseSample,
  payloadOfDrafts, payloadSummary, resolvePath, SAMPLE_REFUSED, sampleFields, withValueType, type JsonObject,
} from "./payload_rules";

const segments = (n: number) => "/a".repeat(n);

describe("paths", () => {
  it.each([
    ["/deploy/status", true], ["", false], ["deploy", false], ["/", true],
    ["/" + "x".repeat(159), true], ["/" + "x".repeat(160), false], ["/" + "é".repeat(80), false],
    [segments(10), true], [segments(11), false],
    ["/a~1b", true], ["/a~0b", true], ["/a~2b", false], ["/a~", false],
    ["/a\tb", false], ["/a\u0085", false], ["/a\uD800", false], ["/😀", true],
  ])("%j valid: %s", (path, valid) => {
    expect(isValidPath(path)).toBe(valid);
  });
});

describe("configuration check", () => {
  const f = (patch: Partial<WebhookFilter>): WebhookFilter => ({ path: "/a", op: "equals", value: { kind: "string", value: "x" }, ...patch });
  const cfg = (filters: WebhookFilter[], contextPaths: string[] = []): WebhookPayloadConfig => ({ filters, contextPaths });
  it.each([
    ["one filter", cfg([f({})]), true],
    ["one context path", cfg([], ["/a"]), true],
    ["neither", cfg([]), false],
    ["nine filters", cfg(Array.from({ length: 9 }, () => f({}))), false],
    ["eight filters", cfg(Array.from({ length: 8 }, () => f({}))), true],
    ["thirteen context paths", cfg([], Array.from({ length: 13 }, (_, i) => `/p${i}`)), false],
    ["a repeated context path", cfg([], ["/a", "/a"]), false],
    ["a path both filter and context", cfg([f({})], ["/a"]), true],
    ["exists with a value", cfg([f({ op: "exists" })]), false],
    ["exists without one", cfg([f({ op: "exists", value: null })]), true],
    ["equals without a value", cfg([f({ value: null })]), false],
    ["text of 513 bytes", cfg([f({ value: { kind: "string", value: "x".repeat(513) } })]), false],
    ["a number past 2^53 - 1", cfg([f({ op: "notEquals", value: { kind: "number", value: 9007199254740992 } })]), false],
    ["an invalid context path", cfg([], ["/a~2"]), false],
  ])("%s → %s", (_, config, valid) => {
    expect(isValidPayloadConfig(config)).toBe(valid);
  });
});

describe("samples", () => {
  it.each([
    ["an array", "[1, 2]"], ["a number", "3"], ["null", "null"], ["broken JSON", "{\"a\":"],
    ["300 KiB", JSON.stringify({ pad: "x".repeat(300 * 1024) })],
  ])("refuses %s", (_, text) => {
    expect(parseSample(text)).toEqual({ error: SAMPLE_REFUSED });
  });

  it("accepts an object of exactly 256 KiB", () => {
    const text = JSON.stringify({ pad: "" });
    const exact = JSON.stringify({ pad: "x".repeat(262144 - text.length) });
    expect(new TextEncoder().encode(exact).length).toBe(262144);
    expect("sample" in parseSample(exact)).toBe(true);
  });

  it("lists fields depth first with escapes, scalars marked, and shows them dotted", () => {
    const sample = { deploy: { status: "ok", "a/b~c": 1, "x.y": [true, { big: 2 ** 53 }] }, "": null };
    expect(sampleFields(sample)).toEqual([
      { path: "/deploy", scalar: false },
      { path: "/deploy/status", scalar: true },
      { path: "/deploy/a~1b~0c", scalar: true },
      { path: "/deploy/x.y", scalar: false },
      { path: "/deploy/x.y/0", scalar: true },
      { path: "/deploy/x.y/1", scalar: false },
      { path: "/deploy/x.y/1/big", scalar: false },
      { path: "/", scalar: true },
    ]);
    expect(["/deploy/a~1b~0c", "/deploy/x.y/0", "/", "/a/[b]"].map(displayPath)).toEqual(["deploy.a/b~c", "deploy.\"x.y\".0", "\"\"", "a.\"[b]\""]);
  });

  it("stops at 100 fields and ten levels", () => {
    const wide = Object.fromEntries(Array.from({ length: 150 }, (_, i) => [`k${i}`, i]));
    expect(sampleFields(wide)).toHaveLength(100);
    let deep: JsonObject = { leaf: 1 };
    for (let i = 0; i < 12; i++) deep = { n: deep };
    const paths = sampleFields(deep).map((f) => f.path);
    expect(paths.at(-1)).toBe(segments(10).replace(/a/g, "n"));
  });
});

describe("preview evaluation", () => {
  const body: JsonObject = {
    deploy: { status: "failed", count: 3, flag: null, obj: {}, list: [] }, "a/b": "slash", items: ["first"],
    text1: "1", big: 9007199254740992, long: "x".repeat(513), ok: true,
  };
  const run = (filters: WebhookFilter[], contextPaths: string[] = []) => evaluatePayload({ filters, contextPaths }, body);
  const eq = (path: string, value: WebhookFilter["value"], op: WebhookFilter["op"] = "equals"): WebhookFilter => ({ path, op, value });

  it.each([
    ["a matching text", eq("/deploy/status", { kind: "string", value: "failed" }), true],
    ["text by case", eq("/deploy/status", { kind: "string", value: "FAILED" }), false],
    ["a missing object", eq("/nope/status", { kind: "string", value: "failed" }), false],
    ["3 and 3.0", eq("/deploy/count", { kind: "number", value: 3.0 }), true],
    ["text 1 is not the number 1", eq("/text1", { kind: "number", value: 1 }, "notEquals"), true],
    ["notEquals on a missing field", eq("/none", { kind: "number", value: 1 }, "notEquals"), false],
    ["notEquals on an object", eq("/deploy/obj", { kind: "number", value: 1 }, "notEquals"), false],
    ["null equals null", eq("/deploy/flag", { kind: "null" }), true],
    ["null is not false", eq("/ok", { kind: "null" }), false],
    ["a number out of range", eq("/big", { kind: "number", value: 9007199254740992 }), false],
    ["…for notEquals too", eq("/big", { kind: "number", value: 1 }, "notEquals"), false],
    ["exists on null", eq("/deploy/flag", null, "exists"), true],
    ["exists on an array", eq("/deploy/list", null, "exists"), true],
    ["escaped member", eq("/a~1b", { kind: "string", value: "slash" }), true],
    ["array index", eq("/items/0", { kind: "string", value: "first" }), true],
    ["leading zero", eq("/items/00", null, "exists"), false],
    ["negative index", eq("/items/-1", null, "exists"), false],
  ])("%s", (_, filter, runs) => {
    expect(run([filter]) !== null).toBe(runs);
  });

  it("sends only scalars within limits, by path order", () => {
    expect(run([], ["/ok", "/long", "/deploy/status", "/deploy/obj", "/missing"])).toEqual([["/deploy/status", "failed"], ["/ok", true]]);
  });
});

describe("drafts", () => {
  it.each([["12", 12], ["-1.5e3", -1500], [".5", 0.5], ["1e", null], ["0x10", null], ["", null], ["Infinity", null]])(
    "number %j → %s", (text, n) => expect(parseNumber(text)).toBe(n));

  it("starts a value type as empty text, 0, true or null and reads it back", () => {
    const d = { ...newFilterDraft(), path: "/a" };
    expect(filterOfDraft(d)).toEqual({ path: "/a", op: "equals", value: { kind: "string", value: "" } });
    expect(filterOfDraft(withValueType(d, "number"))?.value).toEqual({ kind: "number", value: 0 });
    expect(filterOfDraft(withValueType(d, "boolean"))?.value).toEqual({ kind: "boolean", value: true });
    expect(filterOfDraft(withValueType(d, "null"))?.value).toEqual({ kind: "null" });
    expect(filterOfDraft({ ...d, op: "exists", text: "x" })).toEqual({ path: "/a", op: "exists", value: null });
    expect(filterOfDraft({ ...withValueType(d, "number"), text: "abc" })).toBeNull();
  });

  it("saves nothing for empty drafts and refuses invalid ones", () => {
    expect(payloadOfDrafts([], [])).toBeNull();
    expect(payloadOfDrafts([newFilterDraft()], [])).toBe("invalid");
    expect(payloadOfDrafts([], ["/a", "/b"])).toEqual({ filters: [], contextPaths: ["/a", "/b"] });
  });

  it.each([[0, 0, "No fields selected"], [1, 0, "1 filter · 0 fields"], [2, 1, "2 filters · 1 field"]] as const)(
    "summary %i/%i", (f, c, text) => expect(payloadSummary(f, c)).toBe(text));

  it("resolves members by their own keys only", () => {
    expect(resolvePath({ a: 1 }, "/toString")).toBeUndefined();
  });
});
