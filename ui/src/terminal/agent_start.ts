// An agent terminal whose shell could not run the agent: the shell's own line
// ("bash: claude: command not found") is easy to miss among the prompt, so the
// pane says it in words until the person closes the notice.
import type { TerminalInfo } from "../ipc/generated";
import { createStore } from "../lib/store";
import { AGENT_NAMES } from "../agents/agent_setup";

/// Output looked at after the start: the shell answers long before this.
export const WATCHED_BYTES = 64 * 1024;

/// The notices not yet closed, by session id.
export const notStartedStore = createStore<Record<string, string>>({});
// Sessions already told about, so a re-attach that replays the same lines
// does not say it again.
const told = new Set<string>();

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// Colour, cursor and title sequences, which sit between the words of a line.
const ESCAPES = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-_]/g;

/// True when a line of `text` ends in a shell saying it cannot run `program`
/// (its bare name, or a path ending in it), as bash, zsh, dash, ksh and fish say
/// it. The message may follow the prompt on its line: dash writes it there.
export function shellRefused(text: string, program: string): boolean {
  const name = escapeRegExp(program.slice(program.lastIndexOf("/") + 1));
  const word = `(?:\\S*/)?${name}`;
  const start = "(?:^|\\s)";
  const forms = [
    new RegExp(`${start}\\S+: (?:line \\d+: |\\d+: )?${word}: (?:command not found|not found|No such file or directory)\\s*$`),
    new RegExp(`${start}\\S+: (?:command not found|no such file or directory): ${word}\\s*$`),
    new RegExp(`${start}fish: Unknown command: ${word}\\s*$`),
  ];
  return text
    .replace(ESCAPES, "")
    .split(/\r?\n|\r/)
    .some((line) => forms.some((form) => form.test(line.trim())));
}

/// The program an agent terminal typed: the first word of its command.
export function typedProgram(session: TerminalInfo): string | null {
  if (!session.harness || !session.command) return null;
  const word = session.command.trim().split(/\s+/)[0];
  return word ? word.replace(/^'(.*)'$/, "$1") : null;
}

/// What the pane says when the shell could not run `session`'s agent.
export function notStartedText(session: TerminalInfo, program: string): string {
  const label = session.harness ? AGENT_NAMES[session.harness] : program;
  return `${label} did not start: the terminal's shell could not run "${program}". ` +
    "Check that it is installed and that its folder is on the PATH your login shell sets (for example in ~/.profile).";
}

/// Follows the first output of `session`; null for a session that starts no agent.
export function watchAgentStart(session: TerminalInfo): ((output: string | Uint8Array) => void) | null {
  const program = typedProgram(session);
  if (!program || told.has(session.id)) return null;
  const decoder = new TextDecoder();
  let seen = "";
  let done = false;
  return (output) => {
    if (done) return;
    seen += typeof output === "string" ? output : decoder.decode(output, { stream: true });
    if (shellRefused(seen, program)) {
      done = true;
      told.add(session.id);
      notStartedStore.set((all) => ({ ...all, [session.id]: notStartedText(session, program) }));
    } else if (seen.length >= WATCHED_BYTES) {
      done = true;
    }
  };
}

function dropNotice(sessionId: string): void {
  notStartedStore.set((all) => {
    if (!(sessionId in all)) return all;
    const rest = { ...all };
    delete rest[sessionId];
    return rest;
  });
}

/// The person closed the notice of `sessionId`.
export function dismissNotStarted(sessionId: string): void {
  told.add(sessionId);
  dropNotice(sessionId);
}

/// The terminal `sessionId` is gone: nothing is kept by its id, which no
/// attach comes back with.
export function forgetAgentStart(sessionId: string): void {
  told.delete(sessionId);
  dropNotice(sessionId);
}
