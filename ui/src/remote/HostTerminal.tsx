// A host's Terminal tab: its login shell over the user's own ssh, drawn in
// xterm.js. It lives as long as that ssh process; when the connection drops,
// the session ends and the pane says how.
import { useEffect, useRef, useState } from "react";
import { commands, type RemoteHost, type RemoteTerminalEvent } from "../ipc/generated";
import { unwrapRemote } from "../ipc/remote-result";
import { openChannel, type Channel } from "../shell/channel";
import { createAcker, createSliceSender, exitMessage } from "./host_terminal";

export function HostTerminal({ host }: { host: RemoteHost }) {
  const box = useRef<HTMLDivElement>(null);
  const [running, setRunning] = useState(0);
  const [ended, setEnded] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (!open) return;
    let gone = false;
    let channel: Channel | null = null;
    let session: string | null = null;
    let dispose = () => {};
    void (async () => {
      const [{ Terminal }, { FitAddon }] = await Promise.all([
        import("@xterm/xterm"),
        import("@xterm/addon-fit"),
        import("@xterm/xterm/css/xterm.css"),
      ]);
      if (gone || !box.current) return;
      const term = new Terminal({ convertEol: false });
      const fit = new FitAddon();
      term.loadAddon(fit);
      term.open(box.current);
      try {
        fit.fit();
      } catch {
        // an unsized pane keeps xterm's default size
      }
      // Output comes before the open call answers: its acknowledgements wait for the id.
      let named: (id: string) => void = () => {};
      const sessionId = new Promise<string>((resolve) => { named = resolve; });
      const acker = createAcker((seq) => sessionId.then((id) => commands.remoteTerminalAck(id, seq)));
      const decoder = new TextDecoder();
      channel = await openChannel((message) => {
        const event = JSON.parse(decoder.decode(message)) as RemoteTerminalEvent;
        if (event.kind === "data") {
          term.write(new Uint8Array(event.bytes), () => acker.drew(event.seq));
        } else if (!gone) {
          setEnded(exitMessage(event.code, false) ?? "The terminal has ended.");
        }
      });
      try {
        session = unwrapRemote(await commands.remoteHostTerminalOpen(host.id, term.cols, term.rows, channel));
        named(session);
        if (gone) {
          // The pane closed while the shell was starting.
          void commands.remoteTerminalClose(session);
          channel.close();
          term.dispose();
          return;
        }
      } catch (e) {
        setFailure(String(e instanceof Error ? e.message : e));
        channel.close();
        term.dispose();
        return;
      }
      const input = createSliceSender(
        (text) => commands.remoteTerminalWrite(session as string, text).then(unwrapRemote),
        (e) => setFailure(String(e instanceof Error ? e.message : e)),
      );
      const typed = term.onData((text) => input.type(text));
      const observer = new ResizeObserver(() => {
        try {
          fit.fit();
        } catch {
          return;
        }
        if (session) void commands.remoteTerminalResize(session, term.cols, term.rows);
      });
      observer.observe(box.current);
      term.focus();
      dispose = () => {
        observer.disconnect();
        typed.dispose();
        term.dispose();
      };
    })();
    return () => {
      gone = true;
      if (session) void commands.remoteTerminalClose(session);
      channel?.close();
      dispose();
    };
  }, [open, running, host.id]);

  if (!open) {
    return (
      <div className="host-terminal">
        <button type="button" onClick={() => setOpen(true)}>Open terminal</button>
      </div>
    );
  }
  return (
    <div className="host-terminal">
      {failure && <p className="field-error" role="alert">{failure}</p>}
      {ended && (
        <p className="hint" role="status">
          {ended}{" "}
          <button type="button" onClick={() => { setEnded(null); setFailure(null); setRunning((n) => n + 1); }}>
            Reconnect
          </button>
        </p>
      )}
      <div className="host-terminal-screen" ref={box} style={{ height: 320, width: "100%" }} />
      <button type="button" onClick={() => setOpen(false)}>Close terminal</button>
    </div>
  );
}
