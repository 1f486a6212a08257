// The commands a bot left running, in its drawer: what each printed last,
// and a stop. Read again whenever a terminal ends or the bot's list changes.
import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "../components/Button";
import { errorText } from "../ipc/ipc-result";
import { onEvent } from "../main_window/event_handlers";
import { toastError } from "../toasts/toasts";
import { commandsApi, type BotCommandsChanged, type RunningCommand } from "./commands_api";
import { useFirstRead } from "./drawer_reads";

function CommandEntry({ botId, entry }: { botId: string; entry: RunningCommand }) {
  const stop = async () => {
    try {
      await commandsApi.stop(botId, entry.session);
    } catch (e) {
      toastError("Could not stop the command", errorText(e));
    }
  };
  return (
    <li className="bot-command">
      <div className="bot-command-line">
        <span className={entry.running ? "bot-command-dot running" : "bot-command-dot"} aria-hidden="true" />
        <code>{entry.command}</code>
        <span className="bot-command-state">{entry.running ? "Running" : "Ended"}</span>
        {entry.running && (
          <Button variant="quiet" aria-label={`Stop ${entry.command}`} onClick={() => void stop()}>Stop</Button>
        )}
      </div>
      <details>
        <summary>Output</summary>
        {entry.output ? <pre className="bot-command-output">{entry.output}</pre> : <p>Nothing printed yet.</p>}
      </details>
    </li>
  );
}

/// The bot's Activity section; nothing while the bot has started no command.
export function CommandsActivity({ botId }: { botId: string }) {
  const [entries, setEntries] = useState<RunningCommand[]>([]);
  const [answered, setAnswered] = useState(false);
  const latest = useRef(0);
  const load = useCallback(async () => {
    const read = ++latest.current;
    try {
      const list = await commandsApi.running(botId);
      if (read === latest.current) setEntries(list);
    } catch {
      // A failed read keeps the last list.
    }
    if (read === latest.current) setAnswered(true);
  }, [botId]);
  useFirstRead(answered);
  useEffect(() => {
    void load();
    const offExit = onEvent("terminal-exit", () => void load());
    const offChanged = onEvent("bot-commands-changed", (payload) => {
      if ((payload as BotCommandsChanged).bot === botId) void load();
    });
    return () => {
      offExit();
      offChanged();
    };
  }, [botId, load]);
  // Output arrives without an event: read again while something still runs.
  const running = entries.some((entry) => entry.running);
  useEffect(() => {
    if (!running) return undefined;
    const timer = window.setInterval(() => void load(), 1000);
    return () => window.clearInterval(timer);
  }, [running, load]);
  if (entries.length === 0) return null;
  return (
    <section className="drawer-section" aria-label="Activity">
      <h3>Activity</h3>
      <ul className="bot-commands" aria-label="Commands">
        {entries.map((entry) => <CommandEntry key={entry.session} botId={botId} entry={entry} />)}
      </ul>
    </section>
  );
}
