// The bot's "Execution access": where its Team workers may run, whether
// isolated local commands work here, and the host exceptions its owner gave.
import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { Radio, Select } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import { CommandsRow } from "./CommandsDialog";
import { useFirstRead } from "./drawer_reads";
import "./execution.css";
import { executionApi, type ExecutionMode, type ExecutionSettings, type ExecutionTask, type RemoteHost } from "./execution_api";

const LOCAL = "local";
export const LEGACY_HINT =
  "Uses your Commands rules. Team workers are not isolated. The bot's commands cannot use your display, session bus or SSH and GPG agents.";

/// How a host id reads: "This computer", the host's label (with its alias when it differs), or the id.
export function hostName(id: string, hosts: RemoteHost[]): string {
  if (id === LOCAL) return "This computer";
  const host = hosts.find((h) => h.id === id);
  if (!host) return id;
  return host.alias && host.alias !== host.label ? `${host.label} (${host.alias})` : host.label;
}

function lastPart(path: string): string {
  return path.split("/").filter((p) => p !== "").pop() ?? path;
}

type Scope = "task" | "always";
type Review = { scope: Scope; host: string; task?: ExecutionTask };

function IsolationLine({ settings, checking, onCheck }: { settings: ExecutionSettings; checking: boolean; onCheck: () => void }) {
  return (
    <details className="execution-isolation">
      <summary>{settings.isolationError === null ? "Isolated local commands available" : "Isolated local commands unavailable"}</summary>
      {settings.isolationError !== null && <p className="field-error">{settings.isolationError}</p>}
      <p className="hint">
        Runs offline without your home or credentials. Interactive Team workers need an explicit host exception; Tarn never switches modes automatically.
      </p>
      <Button disabled={checking} onClick={onCheck}>{checking ? "Checking…" : "Check again"}</Button>
    </details>
  );
}

function AddException(props: {
  settings: ExecutionSettings;
  hosts: RemoteHost[];
  hostsFailed: boolean;
  busy: boolean;
  onRetryHosts: () => void;
  onReview: (review: Review) => void;
  onCancel: () => void;
}) {
  const [scope, setScope] = useState<Scope>("task");
  const [choice, setChoice] = useState("");
  const always = new Set(props.settings.alwaysHosts);
  const tasks = props.settings.tasks.filter((t) => !t.accessGranted && !always.has(t.hostId));
  const hostIds = [LOCAL, ...props.hosts.map((h) => h.id)].filter((id) => !always.has(id));
  const pick = (next: Scope) => { setScope(next); setChoice(""); };
  const review = () => {
    if (scope === "task") {
      const task = tasks.find((t) => t.id === choice);
      if (task) props.onReview({ scope, host: task.hostId, task });
    } else if (choice) {
      props.onReview({ scope, host: choice });
    }
  };
  return (
    <form className="execution-add" aria-label="Add exception" onSubmit={(e) => { e.preventDefault(); review(); }}>
      <fieldset>
        <legend>Exception duration</legend>
        <Radio name="execution-scope" label="One task" checked={scope === "task"} onCheckedChange={() => pick("task")} />
        <Radio name="execution-scope" label="Always for a host" checked={scope === "always"} onCheckedChange={() => pick("always")} />
      </fieldset>
      {scope === "task" && (tasks.length === 0
        ? <p className="hint">No eligible tasks. Create a pending task in a direct chat first.</p>
        : <Select label="Pending task" value={choice} onChange={(e) => setChoice(e.currentTarget.value)}
            options={[{ value: "", label: "Choose a task", disabled: true },
              ...tasks.map((t) => ({ value: t.id, label: [t.title, hostName(t.hostId, props.hosts), lastPart(t.worktree)].join(" · ") }))]} />)}
      {scope === "always" && (
        <>
          {hostIds.length === 0
            ? <p className="hint">All listed hosts already have access.</p>
            : <Select label="Host" value={choice} onChange={(e) => setChoice(e.currentTarget.value)}
                options={[{ value: "", label: "Choose a host", disabled: true },
                  ...hostIds.map((id) => ({ value: id, label: hostName(id, props.hosts) }))]} />}
          {props.hostsFailed && (
            <p className="field-error">Could not load remote hosts. <Button variant="link" onClick={props.onRetryHosts}>Try again</Button></p>
          )}
        </>
      )}
      <div className="drawer-actions">
        <Button type="submit" variant="primary" disabled={props.busy || !choice}>Review access</Button>
        <Button onClick={props.onCancel}>Cancel</Button>
      </div>
    </form>
  );
}

/// The "Execution access" section of a bot's settings.
export function ExecutionAccess({ bot }: { bot: string }) {
  const [settings, setSettings] = useState<ExecutionSettings | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [hosts, setHosts] = useState<RemoteHost[]>([]);
  const [hostsFailed, setHostsFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [checking, setChecking] = useState(false);
  const [adding, setAdding] = useState(false);
  const [review, setReview] = useState<Review | null>(null);
  const [reviewError, setReviewError] = useState<string | null>(null);
  const [askLegacy, setAskLegacy] = useState(false);
  const [notice, setNotice] = useState("");
  const [changeError, setChangeError] = useState<string | null>(null);
  const latest = useRef(0);
  const addSlot = useRef<HTMLDivElement>(null);

  // Only the answer to the latest read counts.
  const load = useCallback(async () => {
    const ask = ++latest.current;
    const [read, listed] = await Promise.allSettled([executionApi.settings(bot), executionApi.hosts()]);
    if (ask !== latest.current) return;
    if (read.status === "fulfilled") {
      setSettings(read.value);
      setLoadError(null);
    } else {
      setLoadError(errorText(read.reason));
    }
    setHosts(listed.status === "fulfilled" ? listed.value : []);
    setHostsFailed(listed.status === "rejected");
  }, [bot]);
  useEffect(() => { void load(); }, [load]);
  useFirstRead(settings !== null || loadError !== null);

  const change = async (work: () => Promise<unknown>, done?: string): Promise<boolean> => {
    setBusy(true);
    setChangeError(null);
    try {
      await work();
      if (done) setNotice(done);
      return true;
    } catch (e) {
      setChangeError(errorText(e));
      return false;
    } finally {
      await load();
      setBusy(false);
    }
  };
  const setMode = (mode: ExecutionMode) => change(() => executionApi.setMode(bot, mode));
  const recheck = async () => { setChecking(true); await load(); setChecking(false); };
  const allow = async (r: Review) => {
    setBusy(true);
    setReviewError(null);
    try {
      await executionApi.hostGrant(bot, r.host, r.scope === "task" ? "allowTask" : "allow", r.task?.id ?? null);
      setReview(null);
      setAdding(false);
      setNotice("Host exception added.");
    } catch (e) {
      setReviewError(errorText(e));
    }
    await load();
    setBusy(false);
  };
  const revoke = async (host: string, task: ExecutionTask | null) => {
    if (await change(() => executionApi.hostGrant(bot, host, task ? "revokeTask" : "revoke", task?.id ?? null), "Host exception revoked.")) {
      addSlot.current?.querySelector("button")?.focus();
    }
  };

  if (!settings && loadError) {
    return (
      <section className="drawer-section" aria-label="Execution access">
        <h3>Execution access</h3>
        <p className="field-error" role="alert">{loadError} <Button variant="link" onClick={() => void load()}>Try again</Button></p>
      </section>
    );
  }
  // Until the first read answers, the section is laid out as a bot starts (Worktree only, no exception) with its
  // controls off, so nothing below it moves when the read comes.
  const pending = settings === null;
  const granted = settings?.tasks.filter((t) => t.accessGranted) ?? [];
  const count = (settings?.alwaysHosts.length ?? 0) + granted.length;
  const always = new Set(settings?.alwaysHosts);
  const worktree = settings === null || settings.mode === "worktree";
  // Two lines, as the mode's own hint takes.
  const modeHint = pending ? "Loading the execution mode, the isolation check and the host exceptions…"
    : worktree ? "Local task commands stay inside the assigned worktree." : LEGACY_HINT;
  return (
    <section className="drawer-section execution-access" aria-label="Execution access">
      <h3>Execution access</h3>
      {loadError && <p className="field-error" role="alert">{loadError} <Button variant="link" onClick={() => void load()}>Try again</Button></p>}
      <fieldset disabled={busy || pending}>
        <legend>Execution mode</legend>
        <Radio name={`execution-mode-${bot}`} label="Worktree only" checked={!pending && worktree}
          onCheckedChange={() => { if (!worktree) void setMode("worktree"); }} />
        <Radio name={`execution-mode-${bot}`} label="Existing permissions" checked={!pending && !worktree}
          onCheckedChange={() => { if (worktree) setAskLegacy(true); }} />
        <p className="hint">{modeHint}</p>
      </fieldset>
      <CommandsRow bot={bot} />
      {worktree && (
        <>
          {settings
            ? <IsolationLine settings={settings} checking={checking} onCheck={() => void recheck()} />
            : <details className="execution-isolation"><summary>Isolated local commands: checking…</summary></details>}
          <div className="execution-exceptions">
            <h4>Host exceptions <span className="count">{pending ? "" : count}</span></h4>
            {pending && <p className="hint">Loading…</p>}
            {!pending && count === 0 && <p className="hint">No host exceptions.</p>}
            <ul>
              {settings?.alwaysHosts.map((host) => (
                <li key={`host-${host}`}>
                  <span>{hostName(host, hosts)}</span> <span className="status">Always</span>
                  <Button disabled={busy} aria-label={`Revoke host access on ${hostName(host, hosts)}`} onClick={() => void revoke(host, null)}>Revoke</Button>
                </li>
              ))}
              {granted.map((task) => (
                <li key={`task-${task.id}`}>
                  <span>{task.title}</span> <span className="hint">{[hostName(task.hostId, hosts), task.worktree].join(" · ")}</span>{" "}
                  <span className="status">One task · Pending launch</span>
                  <Button disabled={busy} aria-label={`Revoke one-task access for ${task.title} on ${hostName(task.hostId, hosts)}`}
                    onClick={() => void revoke(task.hostId, task)}>Revoke</Button>
                </li>
              ))}
            </ul>
            {count > 0 && <p className="hint">Revoking blocks future use; stop running terminals separately.</p>}
            {granted.some((t) => always.has(t.hostId)) && <p className="hint">Revoking a host also removes its pending one-task exceptions.</p>}
          </div>
          <div ref={addSlot}>
            {adding && settings
              ? <AddException settings={settings} hosts={hosts} hostsFailed={hostsFailed} busy={busy}
                  onRetryHosts={() => void load()} onReview={(r) => { setReviewError(null); setReview(r); }} onCancel={() => setAdding(false)} />
              : <Button disabled={busy || pending} onClick={() => { setAdding(true); void load(); }}>Add exception</Button>}
          </div>
        </>
      )}
      {changeError && <p className="field-error" role="alert">{changeError}</p>}
      <span className="form-status" role="status">{notice}</span>
      {askLegacy && (
        <Dialog title="Use existing permissions?" onClose={() => setAskLegacy(false)}
          primary={{ label: "Use existing permissions", variant: "danger", disabled: busy,
            run: () => { setAskLegacy(false); void setMode("legacy"); } }}>
          <p>Team workers can run outside the worktree. This also clears all host exceptions for this bot.</p>
          <p>A granted pattern may run whatever its arguments name: "tar *" can start a script through its
            options, and "git *" any program. Shells and runners such as sudo, env and timeout are refused for that
            reason; other programs are not.</p>
          <p>Whatever you grant, the bot's commands never see Tarn's own files: bot folders, accounts, connections,
            keys, approvals, settings and the built-in browser's data stay out of their reach. Where this computer
            cannot keep them out of sight, none of the bot's commands runs.</p>
          <p>The bot's commands see your home folder through a layer of the bot's own: they read your files as they
            are, but whatever they write, make or remove there outside the projects they work on stays in that layer
            (~/.tarn/bots/&lt;id&gt;/layer), never in your files, so nothing they leave there runs later for you. A
            change you make in your home while a command runs may show late in its view. The machine and Tarn's own
            program are read-only to them.</p>
          <p>The projects they work on are real. What runs later there without showing in Changes is read-only to
            them, whether or not it exists yet: a project's git configuration, hooks and what git follows to find them,
            and the agents' and editors' settings in it. Your other credentials stay readable to them; the agents'
            sign-in files are out of their sight.</p>
          <p>"Worktree only" runs the bot's task commands isolated in their worktree, away from your account; a
            command you approve one by one still runs in your account.</p>
        </Dialog>
      )}
      {review && (
        <Dialog title="Allow host access?" onClose={() => setReview(null)}
          primary={{ label: "Allow access", disabled: busy, run: () => void allow(review) }}>
          <p>{hostName(review.host, hosts)}</p>
          {review.task && <p>{review.task.title} · {review.task.worktree}</p>}
          <p>Team workers from this bot’s direct chats can use files and credentials that the system account running them can access.</p>
          <p>{review.scope === "task"
            ? "Only this task can use the exception. Launch it in the assigned worktree; its terminal cannot be restored after restart."
            : "Applies to future tasks on this host until revoked."}</p>
          {reviewError && <p className="field-error" role="alert">{reviewError}</p>}
        </Dialog>
      )}
    </section>
  );
}
