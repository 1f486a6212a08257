// @vitest-environment node
// Every style sheet the UI ships, read as written: dim texts (placeholders,
// muted labels, the diff's line numbers) reach 4.5:1 in every theme.
import { describe, expect, it } from "vitest";
import { contrastOver, cssRules, resolveColour, themes, type CssRule } from "./css_colours";

// Read as text: the test setup leaves other style sheets empty.
const sheets = import.meta.glob("../**/*.css", { query: "?raw", import: "default", eager: true }) as Record<string, string>;
const rules: CssRule[] = Object.values(sheets).flatMap(cssRules);
const allThemes = [...themes(rules)];
const AA = 4.5;

// The surfaces a dim text can sit on: the page, side panels and dialogs,
// fields and menus, and the selected row.
const SURFACES = ["--bg", "--panel", "--control-bg", "--selected"];
const FIELD_SURFACES = ["--bg", "--panel", "--control-bg"];

function ratio(text: string, background: string, vars: Record<string, string>): number {
  const page = resolveColour("var(--bg)", vars)!;
  const t = resolveColour(text, vars);
  const b = resolveColour(background, vars);
  if (!t || !b) throw new Error(`not a colour: ${text} on ${background}`);
  return contrastOver(t, b, page);
}

const backOf = (r: CssRule) => r.declarations["background-color"] ?? r.declarations.background;
// The pairs under 4.5:1, named, so a failure says which.
const under = (pairs: { what: string; ratio: number }[]) =>
  pairs.filter((p) => p.ratio < AA).map((p) => `${p.what} ${p.ratio.toFixed(2)}:1`);

describe("the style sheets", () => {
  it("are found and give a default theme", () => {
    expect(Object.keys(sheets).length).toBeGreaterThan(5);
    expect(allThemes[0][1]["--bg"]).toBeTruthy();
  });

  it("give every placeholder one colour that reaches 4.5:1 on every field's surface", () => {
    const placeholders = rules.filter((r) => r.selector.includes("::placeholder"));
    expect(placeholders.map((r) => r.selector)).toEqual(["::placeholder"]);
    const { color, opacity } = placeholders[0].declarations;
    expect(opacity ?? "1").toBe("1");
    expect(under(allThemes.flatMap(([name, vars]) =>
      FIELD_SURFACES.map((s) => ({ what: `${name}: placeholder on ${s}`, ratio: ratio(color, `var(${s})`, vars) }))))).toEqual([]);
  });

  it("give the muted text 4.5:1 on every surface, the selected row's included", () => {
    expect(under(allThemes.flatMap(([name, vars]) =>
      SURFACES.map((s) => ({ what: `${name}: --muted on ${s}`, ratio: ratio("var(--muted)", `var(${s})`, vars) }))))).toEqual([]);
  });

  it("give a dim text on a background of its own rule 4.5:1 there", () => {
    // Rules of one selector apply together, wherever they are written.
    const bySelector = new Map<string, CssRule>();
    for (const r of rules) {
      const seen = bySelector.get(r.selector);
      bySelector.set(r.selector, { selector: r.selector, declarations: { ...seen?.declarations, ...r.declarations } });
    }
    const dim = [...bySelector.values()].filter((r) => /var\(--(muted|placeholder)\)/.test(r.declarations.color ?? "") && backOf(r));
    // A gradient or an image is not a plain surface: left out.
    const plain = (r: CssRule, vars: Record<string, string>) => resolveColour(backOf(r), vars) !== null;
    expect(dim.length).toBeGreaterThan(0);
    expect(under(allThemes.flatMap(([name, vars]) => dim.filter((r) => plain(r, vars)).map((r) =>
      ({ what: `${name}: ${r.selector}`, ratio: ratio(r.declarations.color, backOf(r), vars) }))))).toEqual([]);
  });

  // An entry's detail ("Detected") and a disabled entry stay readable: opacity
  // over the muted text took them to 2.7:1.
  it("dim a menu's texts by colour, not by opacity", () => {
    const faded = rules.filter((r) => r.selector.includes(".menu-list") && Number(r.declarations.opacity ?? 1) < 1);
    expect(faded.map((r) => r.selector)).toEqual([]);
  });
});
