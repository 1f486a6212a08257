// The project dialog's remote choices: open a checkout that exists on an
// SSH host, or have the host clone one. Either runs as a remote task in the
// active Projects workspace.
import { useEffect, useState } from "react";
import { useStore } from "../lib/store";
import { workspace } from "../projects/instance";
import { remote } from "./instance";
import { Button } from "../components/Button";
import { Select, TextField } from "../components/fields";

export function HostChoice({ value, onChange }: { value: string; onChange: (id: string) => void }) {
  const { hosts, loaded } = useStore(remote.store);
  useEffect(() => {
    if (!loaded) void remote.load();
  }, [loaded]);
  useEffect(() => {
    if (!value && hosts.length > 0) onChange(hosts[0].id);
  }, [hosts, value]);
  if (loaded && hosts.length === 0) return <p className="hint">Add an SSH host in the Remote view first.</p>;
  return (
    <Select label="SSH host" value={value} onChange={(e) => onChange(e.currentTarget.value)}
      options={hosts.map((h) => ({ value: h.id, label: `${h.label} (${h.alias})` }))} />
  );
}

export function RemoteProjectForm(props: { kind: "import" | "clone"; onBack: () => void; onDone: () => void }) {
  const [hostId, setHostId] = useState("");
  const [text, setText] = useState("");
  const importing = props.kind === "import";
  const value = text.trim();
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        if (!hostId || !value) return;
        const scopeId = workspace.store.get().activeWorkspaceId;
        void remote.start(importing ? { kind: "import", hostId, path: value, scopeId } : { kind: "clone", hostId, url: value, scopeId });
        props.onDone();
      }}
    >
      <p>{importing ? "Choose the host and the repository's folder on it." : "Choose the host and the repository to clone there."}</p>
      <HostChoice value={hostId} onChange={setHostId} />
      <TextField
        label={importing ? "Folder on the host" : "Git URL"}
        value={text}
        placeholder={importing ? "/home/me/project" : "git@github.com:team/project.git"}
        onChange={(e) => setText(e.currentTarget.value)}
        hint={importing ? undefined : "An HTTPS or SSH origin the host can read."}
      />
      <div className="dialog-buttons">
        <Button onClick={props.onBack}>Back</Button>
        <Button type="submit" className="primary" disabled={!hostId || !value}>
          {importing ? "Open project" : "Clone project"}
        </Button>
      </div>
    </form>
  );
}
