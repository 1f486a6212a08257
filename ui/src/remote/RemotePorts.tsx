// The ports that listen in an SSH worktree, each opened in the built-in
// browser through a tunnel over the host's link.
import { useEffect, useState } from "react";
import { showPage } from "../browser/browser_store";
import { commands } from "../ipc/generated";
import { unwrapRemote } from "../ipc/remote-result";
import { toastError } from "../toasts/toasts";
import { Button } from "../components/Button";

export function RemotePorts({ worktreePath }: { worktreePath: string }) {
  const [ports, setPorts] = useState<number[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [opening, setOpening] = useState<number | null>(null);
  const refresh = async () => {
    setError(null);
    try {
      setPorts(unwrapRemote(await commands.remoteWorktreePorts(worktreePath)));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  useEffect(() => {
    setPorts(null);
    void refresh();
  }, [worktreePath]);
  const open = async (port: number) => {
    setOpening(port);
    try {
      const page = unwrapRemote(await commands.remoteWorktreePreviewOpen(worktreePath, port));
      await showPage(page.id);
    } catch (e) {
      toastError(`Could not preview port ${port}`, e instanceof Error ? e.message : String(e));
    } finally {
      setOpening(null);
    }
  };
  return (
    <section className="remote-ports" aria-label="Ports on the host">
      <header className="row">
        <span className="hint">Ports on the host</span>
        <Button variant="link" onClick={() => void refresh()}>Refresh</Button>
      </header>
      {error && <p className="field-error" role="alert">{error}</p>}
      {ports && ports.length === 0 && <p className="hint">Nothing listens in this worktree.</p>}
      {ports && ports.length > 0 && (
        <ul className="remote-port-list">
          {ports.map((port) => (
            <li key={port}>
              <span className="row-name">{port}</span>
              <Button disabled={opening !== null} onClick={() => void open(port)}>
                {opening === port ? "Connecting…" : `Preview ${port}`}
              </Button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
