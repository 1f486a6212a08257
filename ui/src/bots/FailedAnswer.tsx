// A failed answer says why, with Retry to ask again and, for a sign-in, the
// terminal to do it in. A bot's thread and a channel show their failures so.
import { RotateCcw, SquareTerminal } from "lucide-react";
import { Button } from "../components/Button";
import { useStore } from "../lib/store";
import { terminalActions } from "../main_window/terminals";
import { workspace } from "../projects/instance";
import { openTerminal } from "../terminal/TerminalView";
import { act } from "./act";

// The engine's sentence for a Claude Code that is not signed in, whose sign-in runs in a terminal.
const NOT_SIGNED_IN = "Claude Code is not signed in:";

async function openSignIn(worktree: string): Promise<void> {
  await openTerminal(worktree, "claude");
  terminalActions.current.showTerminals?.();
}

/// The line under a failed answer whose text is the engine's sentence.
export function FailedAnswer({ text, retry }: { text: string; retry: () => Promise<unknown> }) {
  const { selectedWorktreePath: worktree } = useStore(workspace.store);
  return (
    <p className="chat-note turn-state">
      The answer failed
      {worktree && text.startsWith(NOT_SIGNED_IN) && (
        <Button variant="quiet" icon={SquareTerminal} onClick={() => act("Could not open a terminal", () => openSignIn(worktree))}>
          Open a terminal
        </Button>
      )}
      <Button variant="quiet" icon={RotateCcw} onClick={() => act("Could not retry the message", retry)}>Retry</Button>
    </p>
  );
}
