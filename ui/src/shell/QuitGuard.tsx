// The main window's close-request handler and its quit dialog.
import { useEffect, useState } from "react";
import { commands } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";
import { Dialog } from "../main_window/Dialog";
import { confirmQuit, onCloseRequested, QUIT_BUTTONS, QUIT_TITLE, quitDialogText, type CloseDeps } from "./close_flow";
import { listen } from "./events";
import { destroyWindow } from "./window";

export const CLOSE_REQUESTED = "tarn://close-requested";

export const shellCloseDeps: CloseDeps = {
  daemonSessions: async () => unwrapIpc(await commands.ptyDaemonStatus()).sessions,
  prepareQuit: async (keepSessions) => void unwrapIpc(await commands.prepareQuit(keepSessions)),
  destroyWindow,
};

export function QuitGuard({ deps = shellCloseDeps }: { deps?: CloseDeps }) {
  const [sessions, setSessions] = useState<number | null>(null);
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    void listen(CLOSE_REQUESTED, () => {
      void onCloseRequested(deps).then(setSessions);
    }).then((u) => (gone ? u() : (unlisten = u)), () => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [deps]);

  if (sessions === null) return null;
  const close = () => setSessions(null);
  const quit = (keep: boolean) => void confirmQuit(deps, keep).then((done) => done && close());
  return (
    <Dialog title={QUIT_TITLE} description={quitDialogText(sessions)} onClose={close}>
      <div className="dialog-actions">
        <button type="button" onClick={close}>{QUIT_BUTTONS.cancel}</button>
        <button type="button" onClick={() => quit(false)}>{QUIT_BUTTONS.end}</button>
        <button type="button" onClick={() => quit(true)}>{QUIT_BUTTONS.keep}</button>
      </div>
    </Dialog>
  );
}
