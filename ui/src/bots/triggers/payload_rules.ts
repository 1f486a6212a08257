// The webhook payload editor's rules: field paths and values, the fields of a
// pasted example, and the preview's evaluation. They repeat the receiver's
// checks, which stay the authority.
import type { WebhookFilter, WebhookFilterOp, WebhookPayloadConfig, WebhookScalar } from "../../ipc/generated";
import { utf8Bytes } from "./trigger_rules";

export const MAX_FILTERS = 8;
export const MAX_CONTEXT = 12;
export const MAX_SAMPLE_BYTES = 262144;
const MAX_PATH_BYTES = 160;
const MAX_SEGMENTS = 10;
const MAX_TEXT_BYTES = 512;
const MAX_FIELDS = 100;
const MAX_MAGNITUDE = 9007199254740991;

export const SAMPLE_REFUSED = "Enter a valid JSON object of up to 256 KiB.";
export const PAYLOAD_INVALID = "Check the field paths and filter values before saving.";

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const CONTROL = /[\u0000-\u001F\u007F-\u009F]/;

/// A JSON Pointer the receiver accepts.
export function isValidPath(path: string): boolean {
  return path.startsWith("/") && !LONE_SURROGATE.test(path) && utf8Bytes(path) <= MAX_PATH_BYTES
    && path.split("/").length - 1 <= MAX_SEGMENTS && !CONTROL.test(path) && !/~(?![01])/.test(path);
}

const isPlainObject = (v: unknown): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v);

/// A JSON value the receiver compares and sends: null, a boolean, a safe finite number or a short text.
export function isScalarWithinLimits(value: unknown): value is null | boolean | number | string {
  if (value === null || typeof value === "boolean") return true;
  if (typeof value === "number") return Number.isFinite(value) && Math.abs(value) <= MAX_MAGNITUDE;
  if (typeof value === "string") return !LONE_SURROGATE.test(value) && utf8Bytes(value) <= MAX_TEXT_BYTES;
  return false;
}

function isValidScalar(value: WebhookScalar): boolean {
  switch (value.kind) {
    case "string": return isScalarWithinLimits(value.value);
    case "number": return isScalarWithinLimits(value.value);
    default: return true;
  }
}

/// The check a configuration passes before it is saved.
export function isValidPayloadConfig(config: WebhookPayloadConfig): boolean {
  const { filters, contextPaths } = config;
  if (filters.length > MAX_FILTERS || contextPaths.length > MAX_CONTEXT) return false;
  if (filters.length === 0 && contextPaths.length === 0) return false;
  if (!contextPaths.every(isValidPath) || new Set(contextPaths).size !== contextPaths.length) return false;
  return filters.every((f) => isValidPath(f.path) && (f.op === "exists" ? f.value === null : f.value !== null && isValidScalar(f.value)));
}

/// The pasted example, or the refusal text.
export function parseSample(text: string): { sample: JsonObject } | { error: string } {
  if (utf8Bytes(text) > MAX_SAMPLE_BYTES) return { error: SAMPLE_REFUSED };
  try {
    const value: unknown = JSON.parse(text);
    return isPlainObject(value) ? { sample: value } : { error: SAMPLE_REFUSED };
  } catch {
    return { error: SAMPLE_REFUSED };
  }
}

const escapeToken = (token: string): string => token.replace(/~/g, "~0").replace(/\//g, "~1");
const unescapeToken = (token: string): string => token.replace(/~1/g, "/").replace(/~0/g, "~");
const tokensOf = (path: string): string[] => path.slice(1).split("/").map(unescapeToken);

export interface SampleField {
  path: string;
  /// Holds a value that can be compared and sent as context.
  scalar: boolean;
}

/// The example's fields, depth first, at most 100 and ten levels deep.
export function sampleFields(sample: JsonObject): SampleField[] {
  const out: SampleField[] = [];
  const walk = (value: Json, path: string, depth: number) => {
    const entries: Array<[string, Json]> = Array.isArray(value)
      ? value.map((v, i) => [String(i), v])
      : isPlainObject(value) ? Object.entries(value) : [];
    for (const [key, child] of entries) {
      if (out.length >= MAX_FIELDS) return;
      const next = `${path}/${escapeToken(key)}`;
      if (!isValidPath(next)) continue;
      out.push({ path: next, scalar: isScalarWithinLimits(child) });
      if (depth + 1 < MAX_SEGMENTS) walk(child, next, depth + 1);
    }
  };
  walk(sample, "", 0);
  return out;
}

/// A path as people read it: its tokens joined with ".", quoted where a token would be unclear.
export function displayPath(path: string): string {
  return tokensOf(path).map((t) => (t === "" || /[.[\]]/.test(t) ? JSON.stringify(t) : t)).join(".");
}

const ARRAY_INDEX = /^(0|[1-9][0-9]{0,9})$/;

/// The value at a path, or undefined when it does not resolve.
export function resolvePath(body: JsonObject, path: string): Json | undefined {
  let node: Json = body;
  for (const token of tokensOf(path)) {
    if (Array.isArray(node)) {
      if (!ARRAY_INDEX.test(token) || Number(token) >= node.length) return undefined;
      node = node[Number(token)];
    } else if (isPlainObject(node)) {
      if (!Object.prototype.hasOwnProperty.call(node, token)) return undefined;
      node = node[token];
    } else {
      return undefined;
    }
  }
  return node;
}

function scalarEquals(found: null | boolean | number | string, wanted: WebhookScalar): boolean {
  switch (wanted.kind) {
    case "null": return found === null;
    case "boolean": return found === wanted.value;
    case "number": return typeof found === "number" && found === wanted.value;
    case "string": return found === wanted.value;
  }
}

function filterPasses(filter: WebhookFilter, body: JsonObject): boolean {
  const found = resolvePath(body, filter.path);
  if (found === undefined) return false;
  if (filter.op === "exists") return true;
  if (!isScalarWithinLimits(found) || filter.value === null) return false;
  return scalarEquals(found, filter.value) === (filter.op === "equals");
}

const byteOrder = (a: string, b: string): number => {
  const x = new TextEncoder().encode(a);
  const y = new TextEncoder().encode(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
};

/// What the bot would receive for this body: null when a filter fails, else the context by path.
export function evaluatePayload(config: WebhookPayloadConfig, body: JsonObject): Array<[string, Json]> | null {
  if (!config.filters.every((f) => filterPasses(f, body))) return null;
  const context: Array<[string, Json]> = [];
  for (const path of [...config.contextPaths].sort(byteOrder)) {
    const value = resolvePath(body, path);
    if (value !== undefined && isScalarWithinLimits(value)) context.push([path, value]);
  }
  return context;
}

// ---- the editor's drafts ----

export type ValueType = "string" | "number" | "boolean" | "null";

export const OPS: ReadonlyArray<{ op: WebhookFilterOp; label: string }> = [
  { op: "equals", label: "Equals" },
  { op: "notEquals", label: "Does not equal" },
  { op: "exists", label: "Exists" },
];

export const VALUE_TYPES: ReadonlyArray<{ type: ValueType; label: string }> = [
  { type: "string", label: "Text" },
  { type: "number", label: "Number" },
  { type: "boolean", label: "Boolean" },
  { type: "null", label: "Null" },
];

/// One filter as typed: the number stays text until it is read.
export interface FilterDraft {
  path: string;
  op: WebhookFilterOp;
  type: ValueType;
  text: string;
  flag: boolean;
}

export const newFilterDraft = (): FilterDraft => ({ path: "", op: "equals", type: "string", text: "", flag: true });

/// The draft with a new value type, whose value starts as "", 0, true or null.
export const withValueType = (draft: FilterDraft, type: ValueType): FilterDraft =>
  ({ ...draft, type, text: type === "number" ? "0" : "", flag: true });

const NUMBER_TEXT = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

/// A typed number, or null when it is not decimal or exponent notation.
export function parseNumber(text: string): number | null {
  const t = text.trim();
  return NUMBER_TEXT.test(t) ? Number(t) : null;
}

/// The filter a draft stands for, or null when its value is not valid.
export function filterOfDraft(draft: FilterDraft): WebhookFilter | null {
  if (draft.op === "exists") return { path: draft.path, op: "exists", value: null };
  switch (draft.type) {
    case "string": return { path: draft.path, op: draft.op, value: { kind: "string", value: draft.text } };
    case "boolean": return { path: draft.path, op: draft.op, value: { kind: "boolean", value: draft.flag } };
    case "null": return { path: draft.path, op: draft.op, value: { kind: "null" } };
    case "number": {
      const n = parseNumber(draft.text);
      return n === null ? null : { path: draft.path, op: draft.op, value: { kind: "number", value: n } };
    }
  }
}

export function draftOfFilter(filter: WebhookFilter): FilterDraft {
  const v = filter.value;
  const base = { path: filter.path, op: filter.op, text: "", flag: true };
  if (v === null) return { ...base, type: "string" };
  switch (v.kind) {
    case "string": return { ...base, type: "string", text: v.value };
    case "number": return { ...base, type: "number", text: String(v.value) };
    case "boolean": return { ...base, type: "boolean", flag: v.value };
    case "null": return { ...base, type: "null" };
  }
}

export const filtersValid = (drafts: readonly FilterDraft[]): boolean =>
  drafts.length <= MAX_FILTERS && drafts.every((d) => {
    const f = filterOfDraft(d);
    return f !== null && isValidPath(f.path) && (f.value === null || isValidScalar(f.value));
  });

export const contextValid = (paths: readonly string[]): boolean =>
  paths.length <= MAX_CONTEXT && paths.every(isValidPath) && new Set(paths).size === paths.length;

/// The configuration the drafts make: null for none, "invalid" while a part fails the check.
export function payloadOfDrafts(drafts: readonly FilterDraft[], contextPaths: readonly string[]): WebhookPayloadConfig | null | "invalid" {
  if (drafts.length === 0 && contextPaths.length === 0) return null;
  const filters = drafts.map(filterOfDraft);
  if (filters.some((f) => f === null)) return "invalid";
  const config = { filters: filters as WebhookFilter[], contextPaths: [...contextPaths] };
  return isValidPayloadConfig(config) ? config : "invalid";
}

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? "" : "s"}`;

/// The collapsed section's summary.
export function payloadSummary(filters: number, fields: number): string {
  return filters === 0 && fields === 0 ? "No fields selected" : `${plural(filters, "filter")} · ${plural(fields, "field")}`;
}
