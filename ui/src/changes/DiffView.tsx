// Side-by-side diff of one file's two texts. Loaded on demand so the first
// screen does not carry the editor.
import { useLayoutEffect, useRef } from "react";
import { MergeView } from "@codemirror/merge";
import { EditorState } from "@codemirror/state";
import { EditorView, lineNumbers } from "@codemirror/view";
import type { FileDiff } from "./changes_api";
import { lineDiff } from "./line_diff";

export default function DiffView({ diff }: { diff: FileDiff }) {
  const host = useRef<HTMLDivElement>(null);
  // Built before the dialog is first drawn, so it never shows empty.
  useLayoutEffect(() => {
    if (!host.current) return;
    // The page's own scheme picks the editor's dark or light look; its colours come from the style sheet.
    const dark = getComputedStyle(document.documentElement).colorScheme !== "light";
    const extensions = [lineNumbers(), EditorView.editable.of(false), EditorState.readOnly.of(true), EditorView.darkTheme.of(dark)];
    const view = new MergeView({
      a: { doc: diff.original ?? "", extensions },
      b: { doc: diff.modified ?? "", extensions },
      parent: host.current,
      collapseUnchanged: { margin: 3, minSize: 6 },
      diffConfig: { override: lineDiff },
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
