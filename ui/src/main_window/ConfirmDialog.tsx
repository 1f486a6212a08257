import { useState } from "react";
import { errorText } from "../ipc/ipc-result";
import { toastError } from "../toasts/toasts";
import { Dialog } from "../components/Dialog";
import { Button } from "../components/Button";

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
        <Button onClick={props.onClose}>Cancel</Button>
        <Button variant="danger" disabled={busy} onClick={act(props.run, props.failure)}>
          {props.confirm}
        </Button>
        {props.primary && (
          <Button variant="primary" disabled={busy} onClick={act(props.primary.run, props.primary.failure)}>
            {props.primary.label}
          </Button>
        )}
      </div>
    </Dialog>
  );
}
