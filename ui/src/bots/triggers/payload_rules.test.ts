// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { WebhookFilter, WebhookPayloadConfig } from "../../ipc/generated";
import casesText from "../../../../tests/fixtures/payload_rules/cases.json?raw";
import {
  displayPath, evaluatePayload, filterOfDraft, isValidPath, isValidPayloadConfig, newFilterDraft, parseNumber, parseSample,
  payloadOfDrafts, payloadSummary, resolvePath, SAMPLE_REFUSED, sampleFields, withValueType, type JsonObject,
} from "./payload_rules";

const segments = (n: number) => "/a".repeat(n);

// The cases the receiver's own tests read too, so the two copies of the rules cannot drift apart.
const shared = JSON.parse(casesText) as {
  paths: Array<[string, boolean]>;
  configurations: Array<[string, WebhookPayloadConfig, boolean]>;
  filterBody: JsonObject;
  filters: Array<[string, WebhookFilter, boolean]>;
  contextBody: JsonObject;
  contexts: Array<[string, WebhookPayloadConfig, Array<[string, unknown]> | null]>;
};

describe("paths", () => {
  it.each(shared.paths)("%j valid: %s", (path, valid) => {
    expect(isValidPath(path)).toBe(valid);
  });

  // Text that only this side can hold: UTF-8 has no lone surrogates.
  it.each([["/a\uD800"], ["/\uDC00a"]])("%j is refused", (path) => {
    expect(isValidPath(path)).toBe(false);
  });
});

describe("configuration check", () => {
  it.each(shared.configurations)("%s → %s", (_, config, valid) => {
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
  it.each(shared.filters)("%s", (_, filter, runs) => {
    expect(evaluatePayload({ filters: [filter], contextPaths: [] }, shared.filterBody) !== null).toBe(runs);
  });

  it.each(shared.contexts)("context: %s", (_, config, context) => {
    expect(evaluatePayload(config, shared.contextBody)).toEqual(context);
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
