// The dialogs of the Remote view: adding a host (its details, then preparing
// it), preparing a saved host, editing and removing one.
import { useState } from "react";
import type { RemoteHost } from "../ipc/generated";
import { errorText } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import { ConfirmDialog } from "../main_window/ConfirmDialog";
import { Dialog } from "../components/Dialog";
import { setIcon, SidebarIconDialog } from "../projects/icons";
import { hostDialog } from "./host_dialog";
import { remote } from "./instance";
import { PrepareHostStep } from "./PrepareHostStep";
import { Button } from "../components/Button";
import { TextField } from "../components/fields";

const close = () => hostDialog.set(null);

function HostFields(props: {
  label: string; alias: string; directory: string; aliasFixed?: boolean;
  onLabel: (v: string) => void; onAlias: (v: string) => void; onDirectory: (v: string) => void;
}) {
  return (
    <>
      <TextField label="Display name" value={props.label} placeholder="Build box" onChange={(e) => props.onLabel(e.currentTarget.value)} />
      <TextField label="SSH alias" value={props.alias} placeholder="buildbox" readOnly={props.aliasFixed} onChange={(e) => props.onAlias(e.currentTarget.value)}
        hint={props.aliasFixed ? "An existing host's SSH alias cannot be changed." : "A Host entry of your ~/.ssh/config that logs in without a prompt."} />
      <TextField label="Server directory" value={props.directory} placeholder="Default folders" onChange={(e) => props.onDirectory(e.currentTarget.value)}
        hint="Optional: an absolute folder on the host for Tarn Server." />
    </>
  );
}

function AddHostDialog() {
  const [step, setStep] = useState<1 | 2>(1);
  const [label, setLabel] = useState("");
  const [alias, setAlias] = useState("");
  const [directory, setDirectory] = useState("");
  const [busy, setBusy] = useState(false);
  const trimmedAlias = alias.trim();
  return (
    <Dialog
      title={step === 1 ? "Add SSH host" : "Prepare host"}
      description={step === 1 ? "Name the host and give the alias ssh knows it by." : `Check and prepare ${trimmedAlias} for remote development.`}
      onClose={() => !busy && close()}
      focusKey={step}
    >
      {step === 1 ? (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (label.trim() && trimmedAlias) setStep(2);
          }}
        >
          <p className="hint">Step 1 of 2</p>
          <HostFields label={label} alias={alias} directory={directory} onLabel={setLabel} onAlias={setAlias} onDirectory={setDirectory} />
          <div className="dialog-buttons">
            <Button onClick={close}>Cancel</Button>
            <Button type="submit" className="primary" disabled={!label.trim() || !trimmedAlias}>Next</Button>
          </div>
        </form>
      ) : (
        <PrepareHostStep
          alias={trimmedAlias}
          step={{ index: 2, of: 2 }}
          finishText="Add host"
          onBack={() => setStep(1)}
          onCancel={close}
          onBusy={setBusy}
          onFinish={async () => {
            await remote.saveHost(null, label, trimmedAlias, directory);
            close();
          }}
        />
      )}
    </Dialog>
  );
}

function PrepareHostDialog({ host }: { host: RemoteHost }) {
  const [busy, setBusy] = useState(false);
  return (
    <Dialog title="Prepare host" description={`Check and prepare ${host.alias} for remote development.`} onClose={() => !busy && close()}>
      <PrepareHostStep alias={host.alias} finishText="Done" onCancel={close} onBusy={setBusy} onFinish={async () => close()} />
    </Dialog>
  );
}

function EditHostDialog({ host }: { host: RemoteHost }) {
  const [label, setLabel] = useState(host.label);
  const [directory, setDirectory] = useState(host.serverDirectory ?? "");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  return (
    <Dialog title={`Edit ${host.label}`} onClose={close}>
      <form
        onSubmit={async (e) => {
          e.preventDefault();
          setBusy(true);
          setError(null);
          try {
            await remote.saveHost(host.id, label, host.alias, directory);
            close();
          } catch (err) {
            setError(errorText(err));
            setBusy(false);
          }
        }}
      >
        <HostFields label={label} alias={host.alias} directory={directory} aliasFixed onLabel={setLabel} onAlias={() => undefined} onDirectory={setDirectory} />
        {error && <p className="field-error" role="alert">{error}</p>}
        <div className="dialog-buttons">
          <Button onClick={close}>Cancel</Button>
          <Button type="submit" className="primary" disabled={busy || !label.trim()}>Save</Button>
        </div>
      </form>
    </Dialog>
  );
}

function RemoveHostDialog({ host }: { host: RemoteHost }) {
  return (
    <ConfirmDialog
      title={`Remove ${host.label}?`}
      text="Tarn forgets the host. Nothing on the host is removed."
      confirm="Remove host"
      failure="Could not remove the host"
      run={async () => {
        if (await remote.removeHost(host.id)) setIcon("host", host.id, null);
      }}
      onClose={close}
    />
  );
}

export function HostDialogs() {
  const d = useStore(hostDialog);
  if (!d) return null;
  switch (d.kind) {
    case "add": return <AddHostDialog />;
    case "prepare": return <PrepareHostDialog host={d.host} />;
    case "edit": return <EditHostDialog key={d.host.id} host={d.host} />;
    case "remove": return <RemoveHostDialog host={d.host} />;
    case "icon": return <SidebarIconDialog kind="host" id={d.host.id} name={d.host.label} onClose={close} />;
  }
}
