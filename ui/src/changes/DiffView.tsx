// Side-by-side diff of one file. Loaded on demand so the first screen does
// not carry the editor. The backend sends what is drawn: the changed runs with
// a few lines around them and the long unchanged stretches as counts; the
// whole texts are read only when one of those stretches is opened.
import { useLayoutEffect, useRef, useState } from "react";
import { MergeView } from "@codemirror/merge";
import { EditorState, Text } from "@codemirror/state";
import { Decoration, EditorView, lineNumbers, WidgetType } from "@codemirror/view";
import type { DiffPiece, DrawnDiff, FileDiff } from "./changes_api";
import { changesOfRuns, lineDiff } from "./line_diff";

// The line that stands for a folded stretch on both sides, hidden under its widget.
const FOLD_LINE = "\u22ef";

/// The lines of a text as the editors split it, as the backend does.
const editorLines = (text: string) => text.split(/\r\n?|\n/);

class FoldWidget extends WidgetType {
  constructor(readonly lines: number, readonly open: () => void) {
    super();
  }
  eq(other: FoldWidget) {
    return other.lines === this.lines && other.open === this.open;
  }
  toDOM(view: EditorView) {
    const outer = document.createElement("div");
    outer.setAttribute("role", "button");
    outer.className = "cm-collapsedLines";
    outer.textContent = view.state.phrase("$ unchanged lines", this.lines);
    outer.addEventListener("click", () => this.open());
    return outer;
  }
  ignoreEvent(e: Event) {
    return e instanceof MouseEvent;
  }
  get estimatedHeight() {
    return 27;
  }
}

interface Side {
  lines: string[];
  numbers: number[]; // the file's own number of each drawn line, 0 for a fold's
  folds: { line: number; lines: number; piece: number }[];
}

// Both editors' texts from the pieces, with the runs of changed lines among them.
function layout(pieces: DiffPiece[]) {
  const a: Side = { lines: [], numbers: [], folds: [] };
  const b: Side = { lines: [], numbers: [], folds: [] };
  const runs: number[][] = [];
  const add = (side: Side, lines: string[], first: number) => {
    lines.forEach((line, i) => {
      side.lines.push(line);
      side.numbers.push(first + i);
    });
  };
  pieces.forEach((p, piece) => {
    if (p.folded > 0) {
      for (const side of [a, b]) {
        side.folds.push({ line: side.lines.length + 1, lines: p.folded, piece });
        side.lines.push(FOLD_LINE);
        side.numbers.push(0);
      }
      return;
    }
    if (p.changed) runs.push([a.lines.length, a.lines.length + p.original.length, b.lines.length, b.lines.length + p.modified.length]);
    add(a, p.original, p.originalLine);
    add(b, p.modified, p.modifiedLine);
  });
  return { a, b, runs };
}

// The pieces with one folded stretch opened from the whole texts; null when
// the texts are no longer the ones the pieces were drawn from.
function unfolded(diff: DrawnDiff, pieces: DiffPiece[], index: number, texts: FileDiff): DiffPiece[] | null {
  if ((texts.original !== null) !== diff.hasOriginal || (texts.modified !== null) !== diff.hasModified) return null;
  const a = editorLines(texts.original ?? "");
  const b = editorLines(texts.modified ?? "");
  const fold = pieces[index];
  const stretch = a.slice(fold.originalLine - 1, fold.originalLine - 1 + fold.folded);
  let endA = 0;
  let endB = 0;
  for (const p of pieces) {
    const same = (lines: string[], at: number, from: string[]) => lines.every((l, i) => from[at - 1 + i] === l);
    if (!same(p.original, p.originalLine, a) || !same(p.modified, p.modifiedLine, b)) return null;
    endA = p.originalLine - 1 + (p.folded || p.original.length);
    endB = p.modifiedLine - 1 + (p.folded || p.modified.length);
  }
  if (endA !== a.length || endB !== b.length || stretch.length !== fold.folded) return null;
  if (!stretch.every((l, i) => b[fold.modifiedLine - 1 + i] === l)) return null;
  const opened = { ...fold, folded: 0, original: stretch, modified: stretch };
  return [...pieces.slice(0, index), opened, ...pieces.slice(index + 1)];
}

export default function DiffView({ diff, readTexts, onStale }: {
  diff: DrawnDiff;
  /// The whole texts, read when a folded stretch is opened.
  readTexts: () => Promise<FileDiff>;
  /// Called when the file changed since the diff was drawn: it should be read again.
  onStale: () => void;
}) {
  const host = useRef<HTMLDivElement>(null);
  const [opened, setOpened] = useState<{ of: DrawnDiff; pieces: DiffPiece[] } | null>(null);
  const pieces = opened?.of === diff ? opened.pieces : diff.pieces;
  const texts = useRef<{ of: DrawnDiff; read: Promise<FileDiff> } | null>(null);
  const scroll = useRef<{ of: DrawnDiff; top: number } | null>(null);
  // The latest callbacks, which a new render of the dialog may bring without redrawing.
  const calls = useRef({ readTexts, onStale });
  calls.current = { readTexts, onStale };

  // Built before the dialog is first drawn, so it never shows empty.
  useLayoutEffect(() => {
    const parent = host.current;
    if (!parent) return;
    const open = (piece: number) => {
      if (texts.current?.of !== diff) texts.current = { of: diff, read: calls.current.readTexts() };
      const read = texts.current;
      read.read.then(
        (whole) => {
          const next = unfolded(diff, pieces, piece, whole);
          if (next) setOpened({ of: diff, pieces: next });
          else calls.current.onStale();
        },
        () => {
          // A failed read is not kept: the next click reads again.
          if (texts.current === read) texts.current = null;
        },
      );
    };
    const { a, b, runs } = layout(pieces);
    const docA = a.lines.join("\n");
    const docB = b.lines.join("\n");
    const changes = changesOfRuns(docA, docB, a.lines, b.lines, runs);
    // The page's own scheme picks the editor's dark or light look; its colours come from the style sheet.
    const dark = getComputedStyle(document.documentElement).colorScheme !== "light";
    const common = [EditorView.editable.of(false), EditorState.readOnly.of(true), EditorView.darkTheme.of(dark)];
    const sideExtensions = (side: Side) => {
      const doc = Text.of(side.lines);
      const widest = String(side.numbers.reduce((m, n) => Math.max(m, n), 0)).length;
      const folds = side.folds.map((f) => {
        const line = doc.line(f.line);
        return Decoration.replace({ widget: new FoldWidget(f.lines, () => open(f.piece)), block: true }).range(line.from, line.to);
      });
      return {
        doc,
        extensions: [
          ...common,
          // The file's own numbers, the gutter as wide as the largest of them.
          lineNumbers({ formatNumber: (n) => (n <= side.numbers.length ? (side.numbers[n - 1] ? String(side.numbers[n - 1]) : "") : "9".repeat(widest)) }),
          // Set on the editor, not in a style sheet of its own: a new sheet restyles the whole page.
          EditorView.editorAttributes.of({ style: `--diff-number-width: ${widest}ch` }),
          EditorView.decorations.of(Decoration.set(folds)),
        ],
      };
    };
    const view = new MergeView({
      a: sideExtensions(a),
      b: sideExtensions(b),
      parent,
      // The read-only editors hand back the texts they were made of.
      diffConfig: { override: (x, y) => (x === docA && y === docB ? changes : lineDiff(x, y)) },
    });
    if (scroll.current?.of === diff) parent.scrollTop = scroll.current.top;
    return () => {
      scroll.current = { of: diff, top: parent.scrollTop };
      view.destroy();
    };
  }, [diff, pieces]);
  return (
    <div className="diff-view" data-diff-view>
      <div className="diff-sides">
        <span data-diff-side="original">{diff.hasOriginal ? "Before" : "(no file)"}</span>
        <span data-diff-side="modified">{diff.hasModified ? "After" : "(no file)"}</span>
      </div>
      <div ref={host} className="diff-editor" />
    </div>
  );
}
