// Reads colours out of the UI's style sheets, for the contrast checks: the
// rules with their declarations, the themes' variables, and a colour as it
// shows over a background.
import { contrastRatio } from "../lib/themes";

export interface CssRule { selector: string; declarations: Record<string, string> }

/// The innermost rules of a sheet, in order; at-rule blocks are looked into.
export function cssRules(sheet: string): CssRule[] {
  const text = sheet.replace(/\/\*[\s\S]*?\*\//g, "");
  const rules: CssRule[] = [];
  let start = 0;
  for (let at = 0; at < text.length; at++) {
    if (text[at] === "{") {
      start = at + 1;
    } else if (text[at] === "}") {
      const body = text.slice(start, at);
      const head = text.slice(0, start - 1);
      const selector = head.slice(Math.max(head.lastIndexOf("}"), head.lastIndexOf("{"), head.lastIndexOf(";")) + 1).trim();
      if (!body.includes("{") && selector && !selector.startsWith("@")) {
        const declarations: Record<string, string> = {};
        for (const part of body.split(";")) {
          const colon = part.indexOf(":");
          if (colon > 0) declarations[part.slice(0, colon).trim()] = part.slice(colon + 1).trim();
        }
        rules.push({ selector, declarations });
      }
      start = at + 1;
    }
  }
  return rules;
}

/// The variables of each theme: every ":root" rule together is the default
/// one; a rule on ":root.name" or "html.name" (or a `[data-theme]`) that sets
/// "--bg" is another, over the default.
export function themes(rules: CssRule[]): Map<string, Record<string, string>> {
  const base: Record<string, string> = {};
  const others = new Map<string, Record<string, string>>();
  for (const r of rules) {
    const vars = Object.fromEntries(Object.entries(r.declarations).filter(([k]) => k.startsWith("--")));
    if (r.selector === ":root") Object.assign(base, vars);
    else if (/^(:root|html)[.[]/.test(r.selector) && "--bg" in vars) others.set(r.selector, { ...others.get(r.selector), ...vars });
  }
  const all = new Map([["default", base]]);
  for (const [name, vars] of others) all.set(name, { ...base, ...vars });
  return all;
}

type Rgba = [number, number, number, number];

function parseColour(value: string): Rgba | null {
  const v = value.trim().toLowerCase();
  if (v === "white") return [255, 255, 255, 1];
  if (v === "black") return [0, 0, 0, 1];
  const hex = /^#([0-9a-f]{3,8})$/.exec(v)?.[1];
  if (!hex || ![3, 4, 6, 8].includes(hex.length)) return null;
  const full = hex.length <= 4 ? [...hex].map((c) => c + c).join("") : hex;
  const n = (i: number) => parseInt(full.slice(i, i + 2), 16);
  return [n(0), n(2), n(4), full.length === 8 ? n(6) / 255 : 1];
}

/// A value with its variables put in; null for what is not one plain colour.
export function resolveColour(value: string, vars: Record<string, string>): Rgba | null {
  let v = value.replace(/!important/, "").trim();
  for (let depth = 0; depth < 8; depth++) {
    const named = /^var\(\s*(--[\w-]+)\s*(?:,\s*([^)]*))?\)$/.exec(v);
    if (!named) break;
    v = vars[named[1]] ?? named[2] ?? "";
  }
  return parseColour(v);
}

function hexOf([r, g, b]: Rgba): string {
  return "#" + [r, g, b].map((c) => Math.round(c).toString(16).padStart(2, "0")).join("");
}

/// A colour laid over an opaque background.
export function over(top: Rgba, under: Rgba): Rgba {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1) as Rgba;
}

/// The contrast of a text colour over a background, both laid over `page`.
export function contrastOver(text: Rgba, background: Rgba, page: Rgba): number {
  const back = over(background, page);
  return contrastRatio(hexOf(over(text, back)), hexOf(back));
}
