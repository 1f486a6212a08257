// Asking before a trigger is removed.
import { Button } from "../../components/Button";
import type { TriggerView } from "../../ipc/generated";

export function TriggerRemove({ row, busy, error, onRemove, onCancel }: {
  row: TriggerView; busy: boolean; error: string | null; onRemove: (row: TriggerView) => void; onCancel: () => void;
}) {
  return (
    <div className="trigger-remove">
      {error && <p className="field-error" role="alert">{error}</p>}
      <div className="trigger-actions">
        <Button onClick={onCancel}>Cancel</Button>
        <Button variant="danger" disabled={busy} onClick={() => onRemove(row)}>Remove trigger</Button>
      </div>
    </div>
  );
}
