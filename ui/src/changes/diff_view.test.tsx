// The diff view as drawn: changed lines carry their side's mark, within a
// changed line pair only the characters that differ are highlighted, and a
// folded stretch opens from the whole texts with the file's own line numbers.
import { fireEvent, render, waitFor } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import type { DiffPiece, DrawnDiff, FileDiff } from "./changes_api";
import DiffView from "./DiffView";

const piece = (originalLine: number, modifiedLine: number, p: Partial<DiffPiece>): DiffPiece => ({
  originalLine, modifiedLine, changed: false, folded: 0, original: [], modified: [], ...p,
});

// Texts whose first lines differ and whose other lines are the same, as the backend draws them.
function firstLineChanged(original: string, modified: string): DrawnDiff {
  const [a, ...rest] = original.split(/\r\n?|\n/);
  const [b] = modified.split(/\r\n?|\n/);
  return {
    hasOriginal: true,
    hasModified: true,
    pieces: [piece(1, 1, { changed: true, original: [a], modified: [b] }), piece(2, 2, { original: rest, modified: rest })],
  };
}

function drawn(diff: DrawnDiff, readTexts: () => Promise<FileDiff> = () => Promise.reject(new Error("not read")), onStale = () => {}) {
  const { container } = render(<DiffView diff={diff} readTexts={readTexts} onStale={onStale} />);
  const texts = (css: string) => [...container.querySelectorAll(css)].map((e) => e.textContent);
  const spans = (side: "a" | "b") => texts(`.cm-merge-${side} .cm-changedText`);
  const lines = (side: "a" | "b") => texts(`.cm-merge-${side} .cm-changedLine`);
  return {
    container,
    removed: spans("a"), added: spans("b"), removedLines: lines("a"), addedLines: lines("b"),
    lines: (side: "a" | "b") => texts(`.cm-merge-${side} .cm-line`),
    numbers: (side: "a" | "b") => texts(`.cm-merge-${side} .cm-lineNumbers .cm-gutterElement:not([style*="hidden"])`).filter((t) => t !== ""),
    folds: () => [...container.querySelectorAll<HTMLElement>(".cm-merge-a .cm-collapsedLines")],
  };
}

describe("the diff view", () => {
  it.each([
    ["a digit added", "version = 0.2\n", "version = 0.21\n", [], ["1"]],
    ["a word replaced", "colour = red\nsize = 2\n", "colour = blue\nsize = 2\n", ["red"], ["blue"]],
    ["a word removed", "let x = old value;\n", "let x = value;\n", ["old "], []],
  ])("highlights only the changed characters of %s", (_, original, modified, removed, added) => {
    const d = drawn(firstLineChanged(original, modified));
    expect(d.removed).toEqual(removed);
    expect(d.added).toEqual(added);
    // Both lines of the pair are marked as changed, the unchanged ones not.
    expect(d.removedLines).toEqual([original.split("\n")[0]]);
    expect(d.addedLines).toEqual([modified.split("\n")[0]]);
  });

  it.each([
    ["CRLF", "colour = red\r\nsize = 2\r\n", "colour = blue\r\nsize = 2\r\n"],
    ["lone CR", "colour = red\rsize = 2\r", "colour = blue\rsize = 2\r"],
  ])("highlights the changed characters of texts with %s line breaks", (_, original, modified) => {
    const d = drawn(firstLineChanged(original, modified));
    expect(d.removed).toEqual(["red"]);
    expect(d.added).toEqual(["blue"]);
    expect(d.removedLines).toEqual(["colour = red"]);
    expect(d.addedLines).toEqual(["colour = blue"]);
  });

  // Line 10 of 20 changed, and a line added after it: lines 1-6 and 14-21 folded on the original side.
  const lines = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}`);
  const texts: FileDiff = {
    original: [...lines(1, 20), ""].join("\r\n"),
    modified: [...lines(1, 9), "ten", "added", ...lines(11, 20), ""].join("\r\n"),
  };
  const folded: DrawnDiff = {
    hasOriginal: true,
    hasModified: true,
    pieces: [
      piece(1, 1, { folded: 6 }),
      piece(7, 7, { original: lines(7, 9), modified: lines(7, 9) }),
      piece(10, 10, { changed: true, original: ["line 10"], modified: ["ten", "added"] }),
      piece(11, 12, { original: lines(11, 13), modified: lines(11, 13) }),
      piece(14, 15, { folded: 8 }),
    ],
  };

  it("numbers lines as the file does and opens a folded stretch from the whole texts", async () => {
    const readTexts = vi.fn(() => Promise.resolve(texts));
    const onStale = vi.fn();
    const d = drawn(folded, readTexts, onStale);
    expect(d.folds().map((f) => f.textContent)).toEqual(["6 unchanged lines", "8 unchanged lines"]);
    expect(d.numbers("a")).toEqual(["7", "8", "9", "10", "11", "12", "13"]);
    expect(d.numbers("b")).toEqual(["7", "8", "9", "10", "11", "12", "13", "14"]);
    expect(readTexts).not.toHaveBeenCalled();

    fireEvent.click(d.folds()[1]);
    await waitFor(() => expect(d.folds()).toHaveLength(1));
    expect(d.numbers("b")).toEqual(["7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22"]);
    expect(d.lines("a").slice(-8)).toEqual([...lines(14, 20), ""]);
    expect(d.lines("b").slice(-8)).toEqual([...lines(14, 20), ""]);
    // The changed run is still drawn as one, and the texts are read once for every stretch.
    expect(d.addedLines).toEqual(["ten", "added"]);
    fireEvent.click(d.folds()[0]);
    await waitFor(() => expect(d.folds()).toHaveLength(0));
    expect(d.numbers("a").slice(0, 3)).toEqual(["1", "2", "3"]);
    expect(readTexts).toHaveBeenCalledTimes(1);
    expect(onStale).not.toHaveBeenCalled();
  });

  it.each([
    ["a shown line changed", { ...texts, modified: texts.modified!.replace("line 12", "line twelve") }],
    ["the folded stretch changed", { ...texts, modified: texts.modified!.replace("line 17", "line seventeen") }],
    ["a line added at the end", { ...texts, modified: texts.modified + "more" }],
    ["a side gone", { ...texts, modified: null }],
  ])("asks for the diff again when %s since it was drawn", async (_, now) => {
    const onStale = vi.fn();
    const d = drawn(folded, () => Promise.resolve(now), onStale);
    fireEvent.click(d.folds()[1]);
    await waitFor(() => expect(onStale).toHaveBeenCalledTimes(1));
    expect(d.folds()).toHaveLength(2);
  });

  it("says which side has no file", () => {
    const added: DrawnDiff = { hasOriginal: false, hasModified: true, pieces: [piece(1, 1, { changed: true, modified: ["new"] }), piece(1, 2, { original: [""], modified: [""] })] };
    const { container } = render(<DiffView diff={added} readTexts={() => Promise.resolve(texts)} onStale={() => {}} />);
    expect([...container.querySelectorAll("[data-diff-side]")].map((e) => e.textContent)).toEqual(["(no file)", "After"]);
  });
});
