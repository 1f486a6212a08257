// The diff view as drawn: changed lines carry their side's mark, and within a
// changed line pair only the characters that differ are highlighted.
import { render } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import DiffView from "./DiffView";

function drawn(original: string, modified: string) {
  const { container } = render(<DiffView diff={{ original, modified }} />);
  const spans = (side: "a" | "b") =>
    [...container.querySelectorAll(`.cm-merge-${side} .cm-changedText`)].map((e) => e.textContent);
  const lines = (side: "a" | "b") =>
    [...container.querySelectorAll(`.cm-merge-${side} .cm-changedLine`)].map((e) => e.textContent);
  return { removed: spans("a"), added: spans("b"), removedLines: lines("a"), addedLines: lines("b") };
}

describe("the diff view", () => {
  it.each([
    ["a digit added", "version = 0.2\n", "version = 0.21\n", [], ["1"]],
    ["a word replaced", "colour = red\nsize = 2\n", "colour = blue\nsize = 2\n", ["red"], ["blue"]],
    ["a word removed", "let x = old value;\n", "let x = value;\n", ["old "], []],
  ])("highlights only the changed characters of %s", (_, original, modified, removed, added) => {
    const d = drawn(original, modified);
    expect(d.removed).toEqual(removed);
    expect(d.added).toEqual(added);
    // Both lines of the pair are marked as changed, the unchanged ones not.
    expect(d.removedLines).toEqual([original.split("\n")[0]]);
    expect(d.addedLines).toEqual([modified.split("\n")[0]]);
  });

  // The editors split at carriage returns too, so their texts are not the ones given.
  it.each([
    ["CRLF", "colour = red\r\nsize = 2\r\n", "colour = blue\r\nsize = 2\r\n"],
    ["lone CR", "colour = red\rsize = 2\r", "colour = blue\rsize = 2\r"],
  ])("highlights the changed characters of texts with %s line breaks", (_, original, modified) => {
    const d = drawn(original, modified);
    expect(d.removed).toEqual(["red"]);
    expect(d.added).toEqual(["blue"]);
    expect(d.removedLines).toEqual(["colour = red"]);
    expect(d.addedLines).toEqual(["colour = blue"]);
  });
});
