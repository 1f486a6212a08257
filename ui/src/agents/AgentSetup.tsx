// Settings > Agents > Setup: which agents are on this computer, and turning
// Tarn's integration on, off or repairing it for each.
import { useEffect, useState, type ReactNode } from "react";
import { commands, type AgentEntry, type HookInstallStatus } from "../ipc/generated";
import { errorText, unwrapIpc } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import { Dialog } from "../components/Dialog";
import { toastError } from "../toasts/toasts";
import { catalogStore, loadAgentCatalog } from "./agent_catalog";
import { AGENT_NAMES, badge, GRANT_NOTICE, hint, needsReview, NOT_FOUND_HINT, splitEntries, switchDisabled } from "./agent_setup";
import { Button } from "../components/Button";
import { Switch } from "../components/fields";
import { EmptyState } from "../components/EmptyState";

/// Loads the catalogue for the overview's "Needs attention" list too.
export function useAgentCatalog(): AgentEntry[] {
  useEffect(() => void loadAgentCatalog(), []);
  return useStore(catalogStore).entries;
}

/// `below` adds what an agent that is on shows under its row (its launch arguments).
export function AgentSetup({ below }: { below?: (e: AgentEntry) => ReactNode }) {
  const load = useStore(catalogStore);
  const [busy, setBusy] = useState(false);
  const [review, setReview] = useState<AgentEntry | null>(null);
  const [warning, setWarning] = useState<{ on: boolean; text: string } | null>(null);

  const reload = async () => {
    setBusy(true);
    try {
      await loadAgentCatalog();
    } finally {
      setBusy(false);
    }
  };
  useEffect(() => void reload(), []);

  const change = async (e: AgentEntry, on: boolean) => {
    setBusy(true);
    setWarning(null);
    try {
      const status: HookInstallStatus = await (on ? commands.installHooks(e.harness) : commands.removeHooks(e.harness)).then(unwrapIpc);
      if (status.detail) setWarning({ on, text: status.detail });
    } catch (err) {
      toastError("Could not update the agent settings", errorText(err));
    }
    await reload();
  };

  if ((load.kind === "loading" || load.kind === "idle") && load.entries.length === 0) {
    return <p className="hint">Checking for agents…</p>;
  }
  if (load.kind === "failed") return <p className="hint" role="alert">{`Could not check for agents: ${load.error}`}</p>;
  const { here, other } = splitEntries(load.entries);
  const row = (e: AgentEntry) => {
    const name = AGENT_NAMES[e.harness];
    return (
      <li key={e.harness} id={`agent-${e.harness}`} className="agent-setup-row" data-state={e.hooks.state}>
        <div>
          <strong>{name}</strong> <span className="agent-setup-badge">{badge(e)}</span>
          <p className="hint">{hint(e)}</p>
        </div>
        {needsReview(e) ? (
          <Button disabled={busy} onClick={() => setReview(e)}>Review setup</Button>
        ) : (
          <Switch label={`Use ${name} in Tarn`} aria-label={`Use ${name} in Tarn`} checked={e.hooks.state === "installed"}
            disabled={switchDisabled(e, busy)} onCheckedChange={(on) => void change(e, on)} />
        )}
        {e.hooks.state === "installed" && below?.(e)}
      </li>
    );
  };
  return (
    <>
      <p className="hint">{GRANT_NOTICE}</p>
      {warning && (
        <div className="file-banner" role="alert">
          <strong>{warning.on ? "The agent is on, but one part did not go in" : "The agent is off, but one part was not removed"}</strong>
          <p>{warning.text}</p>
        </div>
      )}
      <h4>On this computer</h4>
      {here.length === 0 ? <EmptyState text="No coding agents detected." /> : <ul className="agent-setup-list">{here.map(row)}</ul>}
      {other.length > 0 && (
        <>
          <h4>Other supported agents</h4>
          <p className="hint">{NOT_FOUND_HINT}</p>
          <ul className="agent-setup-list">{other.map(row)}</ul>
        </>
      )}
      <Button disabled={busy} onClick={() => void reload()}>{busy ? "Checking for agents…" : "Check again"}</Button>
      {review && (
        <Dialog title={`Review setup for ${AGENT_NAMES[review.harness]}`}
          description="This reinstalls Tarn’s own integration entries and leaves the rest of the agent’s settings in place."
          onClose={() => setReview(null)}>
          <div className="dialog-buttons">
            <Button onClick={() => setReview(null)}>Cancel</Button>
            <Button variant="primary" onClick={() => { const e = review; setReview(null); void change(e, true); }}>
              Repair Tarn integration
            </Button>
          </div>
        </Dialog>
      )}
    </>
  );
}
