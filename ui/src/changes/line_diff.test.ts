// @vitest-environment node
import { Chunk } from "@codemirror/merge";
import { Text } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { changedLineRuns, lineDiff } from "./line_diff";

// `a` with the changes applied, back to front.
function apply(a: string, b: string, changes: { fromA: number; toA: number; fromB: number; toB: number }[]): string {
  let out = a;
  for (const c of [...changes].reverse()) out = out.slice(0, c.fromA) + b.slice(c.fromB, c.toB) + out.slice(c.toA);
  return out;
}

const big = (n: number) => Array.from({ length: n }, (_, i) => `  let value_${i} = compute(alpha_${i % 97}) + offset;`).join("\n") + "\n";

describe("the diff view's diff", () => {
  it("turns one text into the other", () => {
    const cases: [string, string][] = [
      ["", ""],
      ["", "new\n"],
      ["gone\n", ""],
      ["x", "x\n"],
      ["x\n", "x"],
      ["a\nb\nc\n", "a\nB\nc\n"],
      ["a\nb\nc\n", "z\na\nb\nc\nd\n"],
      ["a\r\nb\r\n", "a\r\nc\r\n"],
      ["one\ntwo\nthree\n", "three\ntwo\none\n"],
      ["caf\u00e9 \u{1F600}\nrest\n", "cafe \u{1F601}\nrest\n"],
      ["a\nb\na\nb\n", "b\na\nb\na\n"],
    ];
    for (const [a, b] of cases) expect(apply(a, b, lineDiff(a, b)), JSON.stringify([a, b])).toBe(b);
  });

  it("keeps a few edits spread over a large file to the lines they touch", () => {
    const a = big(30000);
    const lines = a.split("\n");
    for (const at of [4, 7500, 15000, 22500]) lines[at] = lines[at].replace("offset", "offset * 2");
    lines.splice(10000, 0, "  // an added line");
    const b = lines.join("\n");
    const changes = lineDiff(a, b);
    expect(apply(a, b, changes)).toBe(b);
    const chunks = Chunk.build(Text.of(a.split("\n")), Text.of(b.split("\n")), { override: lineDiff });
    // One chunk per edited line, each one line long on the side it changed.
    expect(chunks.map((c) => Text.of(b.split("\n")).lineAt(c.fromB).number)).toEqual([5, 7501, 10001, 15002, 22502]);
    for (const c of chunks) expect(b.slice(c.fromB, c.toB).split("\n").length).toBeLessThanOrEqual(2);
  });

  it("bounds the character diff inside changed lines", () => {
    // A changed line of 50,000 characters shows as a whole changed line; a short one keeps its characters.
    const long = "x".repeat(50000);
    const a = `keep\n${long}\nkeep\nshort one\n`;
    const b = `keep\n${long}y\nkeep\nshort two\n`;
    const changes = lineDiff(a, b);
    expect(apply(a, b, changes) === b).toBe(true);
    expect([changes[0].toA - changes[0].fromA, changes[0].toB - changes[0].fromB]).toEqual([50001, 50002]);
    const short = b.indexOf("short two");
    for (const c of changes.slice(1)) expect(c.fromB >= short + 6 && c.toB <= short + 9).toBe(true);
    // Past the budget of compared characters every further run is whole lines.
    const many = Array.from({ length: 400 }, (_, i) => `line ${i} ${"z".repeat(900)}`);
    const edited = many.map((l) => `${l}!`);
    const whole = lineDiff(many.join("\n\n"), edited.join("\n\n"));
    expect(apply(many.join("\n\n"), edited.join("\n\n"), whole)).toBe(edited.join("\n\n"));
    expect(whole.length).toBe(400);
    expect(whole[0].toB - whole[0].fromB).toBe(1);
    expect(whole[399].toB - whole[399].fromB).toBe(edited[399].length + 1);
  });

  it("gives up on the line runs past its limit of edits", () => {
    const runs = (a: number[], b: number[], max: number) => changedLineRuns(a.length, b.length, (i, j) => a[i] === b[j], max);
    const a = Array.from({ length: 50 }, (_, i) => i);
    const b = Array.from({ length: 50 }, (_, i) => i + 100);
    expect(runs(a, b, 20)).toBeNull();
    expect(runs(a, b, 100)).toEqual([[0, 50, 0, 50]]);
    expect(runs([1, 2, 3], [1, 9, 3, 4], 10)).toEqual([[1, 2, 1, 2], [3, 3, 3, 4]]);
  });
});
