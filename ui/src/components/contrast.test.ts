// Every style sheet the UI ships, read as written: placeholders reach 4.5:1
// in every theme.
import { describe, expect, it } from "vitest";
import { contrastOver, cssRules, resolveColour, themes, type CssRule } from "./css_colours";

// Read as text: the test setup leaves other style sheets empty.
const sheets = import.meta.glob("../**/*.css", { query: "?raw", import: "default", eager: true }) as Record<string, string>;
const rules: CssRule[] = Object.values(sheets).flatMap(cssRules);
const allThemes = [...themes(rules)];
const AA = 4.5;

const FIELD_SURFACES = ["--bg", "--panel", "--control-bg"];

function ratio(text: string, background: string, vars: Record<string, string>): number {
  const page = resolveColour("var(--bg)", vars)!;
  const t = resolveColour(text, vars);
  const b = resolveColour(background, vars);
  if (!t || !b) throw new Error(`not a colour: ${text} on ${background}`);
  return contrastOver(t, b, page);
}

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
});
