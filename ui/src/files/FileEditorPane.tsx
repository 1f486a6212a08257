// Where the editor sits: above the terminals, while a file of the shown worktree is open.
import { lazy, Suspense } from "react";
import { useStore } from "../lib/store";
import { workspace } from "../projects/instance";
import { Dialog } from "../main_window/Dialog";
import { editorEdited, openFile, pendingOpen } from "./files_store";

const FileEditor = lazy(() => import("./FileEditor"));

export function FileEditorPane() {
  const { selectedWorktreePath } = useStore(workspace.store);
  const file = useStore(openFile);
  const pending = useStore(pendingOpen);
  if (!file || file.worktreePath !== selectedWorktreePath) return null;
  return (
    <>
      <Suspense fallback={<p className="hint">Loading the editor…</p>}>
        <FileEditor key={`${file.worktreePath}\n${file.path}`} file={file} />
      </Suspense>
      {pending && (
        <Dialog title="Discard your changes?" onClose={() => pendingOpen.set(null)}>
          <p>The changes to {file.path} are not saved.</p>
          <div className="dialog-buttons">
            <button type="button" onClick={() => pendingOpen.set(null)}>Keep editing</button>
            <button
              type="button"
              className="danger"
              onClick={() => {
                pendingOpen.set(null);
                editorEdited.set(false);
                openFile.set(pending.next);
              }}
            >
              Discard
            </button>
          </div>
        </Dialog>
      )}
    </>
  );
}
