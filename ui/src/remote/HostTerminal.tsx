// A host's Terminal tab: its login shell over the user's own ssh, drawn in
// xterm.js. It lives as long as that ssh process; when the connection drops,
// the session ends and the pane says how.
import { useState } from "react";
import { commands, type RemoteHost } from "../ipc/generated";
import { exitMessage } from "./host_terminal";
import { RemoteTerminalScreen } from "./RemoteTerminalScreen";
import { Button } from "../components/Button";

export function HostTerminal({ host }: { host: RemoteHost }) {
  const [running, setRunning] = useState(0);
  const [ended, setEnded] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [open, setOpen] = useState(false);

  if (!open) {
    return (
      <div className="host-terminal">
        <Button onClick={() => setOpen(true)}>Open terminal</Button>
      </div>
    );
  }
  return (
    <div className="host-terminal">
      {failure && <p className="field-error" role="alert">{failure}</p>}
      {ended && (
        <p className="hint" role="status">
          {ended}{" "}
          <Button onClick={() => { setEnded(null); setFailure(null); setRunning((n) => n + 1); }}>
            Reconnect
          </Button>
        </p>
      )}
      <RemoteTerminalScreen
        key={`${host.id}:${running}`}
        open={(cols, rows, channel) => commands.remoteHostTerminalOpen(host.id, cols, rows, channel)}
        onExit={(code) => setEnded(exitMessage(code, false) ?? "The terminal has ended.")}
        onOpenFailed={setFailure}
        onInputRefused={setFailure}
      />
      <Button onClick={() => setOpen(false)}>Close terminal</Button>
    </div>
  );
}
