import { useState } from "react";
import { errorText } from "../ipc/ipc-result";
import { toastError } from "../toasts/toasts";
import { Dialog } from "./Dialog";

/// A question with Cancel and one danger button, and optionally a primary
/// one beside it (Save beside Discard); a button runs its action once and the
/// dialog closes whatever the outcome, a failure told in a toast.
export function ConfirmDialog(props: {
  title: string;
  text: string;
  confirm: string;
  failure: string;
  run: () => Promise<unknown>;
  onClose: () => void;
  primary?: { label: string; failure: string; run: () => Promise<unknown> };
}) {
  const [busy, setBusy] = useState(false);
  const act = (run: () => Promise<unknown>, failure: string) => async () => {
    setBusy(true);
    try {
      await run();
    } catch (e) {
      toastError(failure, errorText(e));
    }
    props.onClose();
  };
  return (
    <Dialog title={props.title} description={props.text} onClose={props.onClose}>
      <div className="dialog-buttons">
        <button type="button" onClick={props.onClose}>Cancel</button>
        <button type="button" className="danger" disabled={busy} onClick={act(props.run, props.failure)}>
          {props.confirm}
        </button>
        {props.primary && (
          <button type="button" className="primary" disabled={busy} onClick={act(props.primary.run, props.primary.failure)}>
            {props.primary.label}
          </button>
        )}
      </div>
    </Dialog>
  );
}
