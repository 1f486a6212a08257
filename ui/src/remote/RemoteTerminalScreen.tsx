// One run of a terminal that the desktop's own ssh serves (a host's login
// shell, a host's install), drawn in xterm.js: it opens the session at the
// screen's size, acknowledges what it has drawn, types what the user types
// and closes the session when it is removed.
import { useEffect, useRef } from "react";
import { commands, type RemoteTerminalEvent } from "../ipc/generated";
import type { Result } from "../ipc/result";
import { unwrapRemote } from "../ipc/remote-result";
import { openChannel, type Channel } from "../shell/channel";
import { createAcker, createSliceSender } from "./host_terminal";

export type OpenRemoteTerminal = (cols: number, rows: number, channel: Channel) => Promise<Result<string, string>>;

export function RemoteTerminalScreen(props: {
  open: OpenRemoteTerminal;
  label?: string;
  /// Lines kept above the screen; xterm's default when absent.
  scrollback?: number;
  height?: number;
  onExit: (code: number | null) => void;
  onOpenFailed: (message: string) => void;
  onInputRefused: (message: string) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  // The callbacks of the latest render, so the run is not restarted by a new one.
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    let gone = false;
    let channel: Channel | null = null;
    let session: string | null = null;
    let dispose = () => {};
    const message = (e: unknown) => String(e instanceof Error ? e.message : e);
    void (async () => {
      const [{ Terminal }, { FitAddon }] = await Promise.all([
        import("@xterm/xterm"),
        import("@xterm/addon-fit"),
        import("@xterm/xterm/css/xterm.css"),
      ]);
      if (gone || !box.current) return;
      const term = new Terminal({
        convertEol: false,
        ...(latest.current.scrollback !== undefined ? { scrollback: latest.current.scrollback } : {}),
      });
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
      channel = await openChannel((bytes) => {
        const event = JSON.parse(decoder.decode(bytes)) as RemoteTerminalEvent;
        if (event.kind === "data") {
          term.write(new Uint8Array(event.bytes), () => acker.drew(event.seq));
        } else if (!gone) {
          latest.current.onExit(event.code);
        }
      });
      try {
        session = unwrapRemote(await latest.current.open(term.cols, term.rows, channel));
        named(session);
        if (gone) {
          // The screen was removed while the program was starting.
          void commands.remoteTerminalClose(session);
          channel.close();
          term.dispose();
          return;
        }
      } catch (e) {
        channel.close();
        term.dispose();
        if (!gone) latest.current.onOpenFailed(message(e));
        return;
      }
      const input = createSliceSender(
        (text) => commands.remoteTerminalWrite(session as string, text).then(unwrapRemote),
        (e) => { if (!gone) latest.current.onInputRefused(message(e)); },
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
  }, []);

  return (
    <div
      className="host-terminal-screen"
      ref={box}
      role={props.label ? "group" : undefined}
      aria-label={props.label}
      style={{ height: props.height ?? 320, width: "100%" }}
    />
  );
}
