// Where the editor sits: above the terminals, while a file is open. It stays
// mounted, hidden, while another worktree shows, so unsaved text is kept.
import { lazy, Suspense } from "react";
import { useStore } from "../lib/store";
import { workspace } from "../projects/instance";
import { Dialog } from "../components/Dialog";
import { editorEdited, openFile, openedCount, pendingOpen } from "./files_store";
import { Button } from "../components/Button";

const FileEditor = lazy(() => import("./FileEditor"));

export function FileEditorPane() {
  const { selectedWorktreePath } = useStore(workspace.store);
  const file = useStore(openFile);
  const pending = useStore(pendingOpen);
  const opened = useStore(openedCount);
  if (!file) return null;
  const hidden = file.worktreePath !== selectedWorktreePath;
  return (
    <>
      <Suspense fallback={hidden ? null : <p className="hint">Loading the editor…</p>}>
        <FileEditor key={opened} file={file} hidden={hidden} />
      </Suspense>
      {pending && (
        <Dialog title="Discard your changes?" onClose={() => pendingOpen.set(null)}>
          <p>The changes to {file.path} are not saved.</p>
          <div className="dialog-buttons">
            <Button onClick={() => pendingOpen.set(null)}>Keep editing</Button>
            <Button
              variant="danger"
              onClick={() => {
                pendingOpen.set(null);
                editorEdited.set(false);
                openFile.set(pending.next);
              }}
            >
              Discard
            </Button>
          </div>
        </Dialog>
      )}
    </>
  );
}
