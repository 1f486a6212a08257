// Side-by-side diff of one file's two texts. Loaded on demand so the first
// screen does not carry the editor.
import { useLayoutEffect, useRef } from "react";
import { MergeView } from "@codemirror/merge";
import { EditorState, Text } from "@codemirror/state";
import { EditorView, lineNumbers } from "@codemirror/view";
import type { FileDiff } from "./changes_api";
import { lineDiff, splitLines } from "./line_diff";

// One side's text split once, for both its editor and the line diff; a text
// with carriage returns goes to the editor whole, which splits at them too,
// so its editor's text is not the text given.
function side(text: string | null) {
  const content = text ?? "";
  const lines = splitLines(content);
  const split = !content.includes("\r");
  if (!split) return { content, lines, split, doc: content };
  const doc = Text.of(lines);
  // The merge view joins each whole text again to diff it: the join is the
  // text the lines came from, handed back rather than built for 2 MiB again.
  doc.toString = () => content;
  return { content, lines, split, doc };
}

export default function DiffView({ diff }: { diff: FileDiff }) {
  const host = useRef<HTMLDivElement>(null);
  // Built before the dialog is first drawn, so it never shows empty.
  useLayoutEffect(() => {
    if (!host.current) return;
    // The page's own scheme picks the editor's dark or light look; its colours come from the style sheet.
    const dark = getComputedStyle(document.documentElement).colorScheme !== "light";
    const extensions = [lineNumbers(), EditorView.editable.of(false), EditorState.readOnly.of(true), EditorView.darkTheme.of(dark)];
    const a = side(diff.original);
    const b = side(diff.modified);
    const view = new MergeView({
      a: { doc: a.doc, extensions },
      b: { doc: b.doc, extensions },
      parent: host.current,
      collapseUnchanged: { margin: 3, minSize: 6 },
      // The read-only editors hand back the texts they were made of, already split here.
      diffConfig: {
        override: (x, y) =>
          a.split && b.split && x === a.content && y === b.content
            ? lineDiff(a.content, b.content, a.lines, b.lines)
            : lineDiff(x, y),
      },
    });
    return () => view.destroy();
  }, [diff]);
  return (
    <div className="diff-view" data-diff-view>
      <div className="diff-sides">
        <span data-diff-side="original">{diff.original === null ? "(no file)" : "Before"}</span>
        <span data-diff-side="modified">{diff.modified === null ? "(no file)" : "After"}</span>
      </div>
      <div ref={host} className="diff-editor" />
    </div>
  );
}
