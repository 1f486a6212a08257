// A host's port previews: a port of the host reachable on 127.0.0.1 here,
// opened in the built-in browser or the system's.
import { useEffect, useState } from "react";
import { showPage } from "../browser/browser_store";
import { commands, type RemoteHost, type RemotePreview } from "../ipc/generated";
import { unwrapRemote } from "../ipc/remote-result";
import { toastError } from "../toasts/toasts";
import { Button } from "../components/Button";
import { TextField } from "../components/fields";

const POLL_MS = 1000;

function stateText(preview: RemotePreview): string {
  if (preview.state === "ready") return "Ready";
  if (preview.state === "connecting") return "Connecting…";
  return preview.detail ? `Disconnected: ${preview.detail}` : "Disconnected";
}

export function HostPreviews({ host }: { host: RemoteHost }) {
  const [previews, setPreviews] = useState<RemotePreview[]>([]);
  const [port, setPort] = useState("");
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    const load = async () => {
      const listed = await commands.remotePreviews();
      if (!gone && listed.status === "ok") setPreviews(listed.data.filter((p) => p.hostId === host.id));
    };
    void load();
    const timer = window.setInterval(() => void load(), POLL_MS);
    return () => {
      gone = true;
      window.clearInterval(timer);
    };
  }, [host.id]);
  const act = async (title: string, action: () => Promise<unknown>) => {
    try {
      await action();
    } catch (e) {
      toastError(title, e instanceof Error ? e.message : String(e));
    }
  };
  const start = async () => {
    setError(null);
    const number = Number(port);
    if (!Number.isInteger(number) || number < 1 || number > 65535) {
      setError("Choose a port from 1 to 65535");
      return;
    }
    try {
      const started = unwrapRemote(await commands.remotePreviewStart(host.id, number));
      setPreviews((list) => [...list.filter((p) => p.id !== started.id), started].sort((a, b) => (a.id < b.id ? -1 : 1)));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  return (
    <section className="host-previews" aria-label="Port previews">
      <h3>Port previews</h3>
      <div className="row">
        <TextField label="Port on the host" hideLabel inputMode="numeric" value={port} onChange={(e) => setPort(e.currentTarget.value)} />
        <Button onClick={() => void start()}>Preview port</Button>
      </div>
      {error && <p className="field-error" role="alert">{error}</p>}
      <ul className="preview-list">
        {previews.map((p) => (
          <li key={p.id} data-preview-port={p.remotePort}>
            <span className="row-name">{p.remotePort}</span>
            <span className="mark">{p.url}</span>
            <span className="summary" role="status">{stateText(p)}</span>
            <Button disabled={p.state !== "ready"}
              onClick={() => void act("Could not open the preview", async () =>
                showPage(unwrapRemote(await commands.remoteHostPreviewOpen(p.id, host.id)).id))}>
              Open in Tarn
            </Button>
            <Button disabled={p.state !== "ready"}
              onClick={() => void act("Could not open the preview", async () =>
                unwrapRemote(await commands.remoteHostPreviewOpenExternal(p.id, host.id)))}>
              Open outside
            </Button>
            <Button onClick={() => void act("Could not stop the preview", async () => {
              unwrapRemote(await commands.remotePreviewStop(p.id));
              setPreviews((list) => list.filter((q) => q.id !== p.id));
            })}>Stop</Button>
          </li>
        ))}
      </ul>
    </section>
  );
}
