// The bot's "Commands": the command patterns it may run, added one per line
// and taken back one by one.
import { useCallback, useEffect, useState } from "react";
import { X } from "lucide-react";
import { Button, IconButton } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { TextField } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import { executionApi } from "./execution_api";

/// The trimmed, non-empty lines of the patterns field.
export function patternLines(text: string): string[] {
  return text.split("\n").map((line) => line.trim()).filter((line) => line !== "");
}

function AddCommandsDialog({ bot, onAdded, onClose }: { bot: string; onAdded: (list: string[]) => void; onClose: () => void }) {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const lines = patternLines(text);
  const add = async () => {
    setBusy(true);
    try {
      onAdded(await executionApi.allow(bot, lines));
      onClose();
    } catch (e) {
      setError(errorText(e));
      // Part of a long list may have been stored: show what is.
      executionApi.patterns(bot).then(onAdded, () => {});
      setBusy(false);
    }
  };
  return (
    <Dialog title="Add commands" onClose={onClose} primary={{ label: "Add", disabled: busy || lines.length === 0, run: () => void add() }}>
      <p className="hint">One pattern per line. Shells, sudo and runners like env or timeout are refused, since they would allow everything. Any other pattern may still run what its arguments name.</p>
      <TextField multiline label="Patterns" rows={6} value={text} placeholder={"npm run *\ngit log *"}
        onChange={(e) => setText(e.currentTarget.value)} />
      {error && <p className="field-error" role="alert">{error}</p>}
    </Dialog>
  );
}

/// The "Commands" row of a bot's settings and its dialog.
export function CommandsRow({ bot }: { bot: string }) {
  const [patterns, setPatterns] = useState<string[] | null>(null);
  const [open, setOpen] = useState(false);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(() => {
    executionApi.patterns(bot).then(
      (list) => { setPatterns(list); setError(null); },
      (e) => setError(`Could not load the commands: ${errorText(e)}`),
    );
  }, [bot]);
  useEffect(() => load(), [load]);
  const remove = async (pattern: string) => {
    try {
      setPatterns(await executionApi.disallow(bot, pattern));
      setError(null);
    } catch (e) {
      setError(`Could not remove the command: ${errorText(e)}`);
    }
  };
  return (
    <div className="commands-row">
      <Button onClick={() => { setOpen(true); load(); }}>Commands</Button>{" "}
      <span className="hint">{patterns === null ? "Loading commands…" : `${patterns.length} configured`}</span>
      {open && (
        <Dialog title="Commands" onClose={() => setOpen(false)}>
          <p className="hint">
            Commands this bot may run, as patterns like "minha-cli *": the program first, and * for the arguments. A command that does not match is refused, and so is one chained to a match. The bot can ask you to add more, and you approve in the chat.
          </p>
          {error && <p className="field-error" role="alert">{error}</p>}
          {patterns !== null && patterns.length === 0 && <p className="hint">No commands yet.</p>}
          <ul className="command-patterns" aria-label="Allowed commands">
            {(patterns ?? []).map((p) => (
              <li key={p}><code>{p}</code><IconButton icon={X} label={`Remove ${p}`} onClick={() => void remove(p)} /></li>
            ))}
          </ul>
          <div className="dialog-buttons">
            <Button onClick={() => setAdding(true)}>Add commands</Button>
            <Button variant="primary" onClick={() => setOpen(false)}>Done</Button>
          </div>
          {adding && <AddCommandsDialog bot={bot} onAdded={setPatterns} onClose={() => setAdding(false)} />}
        </Dialog>
      )}
    </div>
  );
}
