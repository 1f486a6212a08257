// The main window's close-request handler and its quit dialog.
import { useEffect, useRef, useState } from "react";
import { commands } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";
import { ConfirmDialog } from "../main_window/ConfirmDialog";
import { Dialog } from "../components/Dialog";
import {
  confirmQuit,
  onCloseRequested,
  QUIT_BUTTONS,
  QUIT_TITLE,
  quitDialogText,
  UNSAVED_BUTTONS,
  UNSAVED_TITLE,
  unsavedText,
  type CloseDeps,
  type UnsavedEdits,
} from "./close_flow";
import { listen } from "./events";
import { destroyWindow } from "./window";
import { Button } from "../components/Button";

export const CLOSE_REQUESTED = "tarn://close-requested";

export const shellCloseDeps: CloseDeps = {
  daemonSessions: async () => unwrapIpc(await commands.ptyDaemonStatus()).sessions,
  prepareQuit: async (keepSessions) => void unwrapIpc(await commands.prepareQuit(keepSessions)),
  destroyWindow,
};

/// `editor`: asked first, so closing never drops unsaved text unasked.
export function QuitGuard({ deps = shellCloseDeps, editor }: { deps?: CloseDeps; editor?: UnsavedEdits }) {
  const [sessions, setSessions] = useState<number | null>(null);
  const [unsaved, setUnsaved] = useState<string | null>(null);
  const editorRef = useRef(editor);
  editorRef.current = editor;
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    void listen(CLOSE_REQUESTED, () => {
      const path = editorRef.current?.unsavedFile() ?? null;
      if (path !== null) setUnsaved(path);
      else void onCloseRequested(deps).then(setSessions);
    }).then((u) => (gone ? u() : (unlisten = u)), () => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [deps]);

  if (unsaved !== null && editor) {
    // Past this question the close goes on as it would have: the terminals' question, or the end.
    const goOn = () => onCloseRequested(deps).then(setSessions);
    return (
      <ConfirmDialog
        title={UNSAVED_TITLE}
        text={unsavedText(unsaved)}
        confirm={UNSAVED_BUTTONS.discard}
        failure="Could not close"
        run={async () => {
          editor.discard();
          await goOn();
        }}
        primary={{
          label: UNSAVED_BUTTONS.save,
          failure: `Could not save ${unsaved}`,
          run: async () => {
            await editor.save();
            await goOn();
          },
        }}
        onClose={() => setUnsaved(null)}
      />
    );
  }
  if (sessions === null) return null;
  const close = () => setSessions(null);
  const quit = (keep: boolean) => void confirmQuit(deps, keep).then((done) => done && close());
  return (
    <Dialog title={QUIT_TITLE} description={quitDialogText(sessions)} onClose={close}>
      <div className="dialog-actions">
        <Button onClick={close}>{QUIT_BUTTONS.cancel}</Button>
        <Button onClick={() => quit(false)}>{QUIT_BUTTONS.end}</Button>
        <Button onClick={() => quit(true)}>{QUIT_BUTTONS.keep}</Button>
      </div>
    </Dialog>
  );
}
