import { useState } from "react";
import { errorText } from "../ipc/ipc-result";
import { toastError } from "../toasts/toasts";
import { Dialog } from "./Dialog";

/// A question with Cancel and one danger button; the button runs `run` once
/// and the dialog closes whatever the outcome, a failure told in a toast.
export function ConfirmDialog(props: {
  title: string;
  text: string;
  confirm: string;
  failure: string;
  run: () => Promise<unknown>;
  onClose: () => void;
}) {
  const [busy, setBusy] = useState(false);
  return (
    <Dialog title={props.title} description={props.text} onClose={props.onClose}>
      <div className="dialog-buttons">
        <button type="button" onClick={props.onClose}>Cancel</button>
        <button
          type="button"
          className="danger"
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            try {
              await props.run();
            } catch (e) {
              toastError(props.failure, errorText(e));
            }
            props.onClose();
          }}
        >
          {props.confirm}
        </button>
      </div>
    </Dialog>
  );
}
