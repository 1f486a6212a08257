// A bot's connections: the catalogue accounts granted to it and its incoming
// webhooks, one connection's detail, and the dialog that adds one. Actions run
// one at a time; their answer goes straight into the shared cache.
import { useRef, useState } from "react";
import { Plus } from "lucide-react";
import { Button } from "../components/Button";
import type { ConnectionAction, ConnectionUpdate, ConnectionView } from "../ipc/generated";
import { errorText } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import { AssignedAccounts } from "./BotConnections";
import { useCatalogHolder } from "./catalog_store";
import { LoadFailed } from "./CatalogSignIn";
import { ConnectionCreate, type CreateStep } from "./ConnectionCreate";
import { ConnectionDetail, KindIcon, StatusDot } from "./ConnectionDetail";
import { connectionTitle, statusText } from "./connection_rules";
import { connectionsApi, setConnections, useConnections } from "./connections_store";
import "./catalog.css";
import "./connections.css";
import { useFirstRead } from "./drawer_reads";

export const AMBIGUOUS_CREATE = "Connections changed during setup. Open the new connection and rotate its secret.";
const ACTION_FAILED = "Could not update the connection.";

export const RECEIVER_STOPPED = "Webhooks are not being received.";
export const RECEIVER_RESTART = "To start the receiver again, send a test from a webhook or enable one.";

/// The local receiver stopped for good: what happened, and what starts it again.
function ReceiverStopped({ why }: { why: string }) {
  return (
    <div className="connection-receiver-stopped" role="alert">
      <p><strong>{RECEIVER_STOPPED}</strong> {why}</p>
      <p>{RECEIVER_RESTART}</p>
    </div>
  );
}

function rowDetail(c: ConnectionView): string {
  const where = c.localUrl ? "Local URL" : "Former relay webhook";
  return `${c.kind === "github" ? "CI alerts only · " : ""}${where} · ${c.id.slice(-6)}`;
}

/// The panel of one bot; mount it afresh (a new key) for another bot.
export function ConnectionsPanel({ bot, onOpenTriggers }: { bot: string; onOpenTriggers?: (button: HTMLElement) => void }) {
  const { connections, loading, unavailable, receiverStopped } = useConnections(bot);
  const holder = useCatalogHolder(bot);
  const catalog = useStore(holder.store);
  useFirstRead(!loading && (catalog.view !== null || catalog.initialError));
  const [openId, setOpenId] = useState<string | null>(null);
  const [creating, setCreating] = useState<CreateStep | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const running = useRef(false);
  // The secret of a create, handed to the detail it opens and dropped there at once.
  const handoff = useRef<string | null>(null);

  const run = async (request: ConnectionAction): Promise<ConnectionUpdate | null> => {
    if (running.current) return null;
    running.current = true;
    setMessage("");
    setBusy(true);
    try {
      const update = await connectionsApi.run(bot, request);
      setConnections(bot, update.connections, update.receiverStopped);
      if (request.action === "remove") setOpenId(null);
      return update;
    } catch (e) {
      setMessage(errorText(e) || ACTION_FAILED);
      return null;
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const submitCreate = async (request: ConnectionAction) => {
    const before = new Set((connections ?? []).map((c) => c.id));
    const update = await run(request);
    if (!update) return;
    setCreating(null);
    holder.clearProblem();
    const added = update.connections.filter((c) => !before.has(c.id));
    if (added.length !== 1) {
      setMessage(AMBIGUOUS_CREATE);
      return;
    }
    handoff.current = update.signingSecret;
    setOpenId(added[0].id);
  };

  const takeSecret = () => {
    const secret = handoff.current;
    handoff.current = null;
    return secret;
  };

  const open = (id: string) => {
    setMessage("");
    handoff.current = null;
    setOpenId(id);
  };

  const assigned = catalog.view?.accounts.filter((a) => a.assigned) ?? [];
  const shown = connections ?? [];
  const opened = openId !== null ? shown.find((c) => c.id === openId) : undefined;
  const dialog = creating && (
    <ConnectionCreate bot={bot} holder={holder} start={creating} busy={busy} message={message}
      submit={(r) => void submitCreate(r)} onClose={() => { setMessage(""); setCreating(null); }} />
  );

  if (opened) {
    return (
      <section className="drawer-section connections-panel" aria-label="Connections">
        <h3>Connections</h3>
        {receiverStopped && <ReceiverStopped why={receiverStopped} />}
        <ConnectionDetail key={opened.id} connection={opened} takeSecret={takeSecret} run={run} busy={busy} message={message}
          offerTest={receiverStopped !== undefined}
          onBack={() => { setMessage(""); setOpenId(null); }} onOpenTriggers={onOpenTriggers} />
      </section>
    );
  }

  return (
    <section className="drawer-section connections-panel" aria-label="Connections">
      <h3>Connections</h3>
      <div className="connections-head">
        <h4>Saved connections <span className="badge">{shown.length + assigned.length}</span></h4>
        <Button icon={Plus} onClick={() => { setMessage(""); setCreating({ step: "page" }); }}>Add connection</Button>
      </div>
      {receiverStopped && <ReceiverStopped why={receiverStopped} />}
      {message && !creating && <p className="field-error" role="alert">{message}</p>}
      {unavailable && <p className="field-error" role="alert">Could not load connections.</p>}
      {catalog.initialError && <LoadFailed holder={holder} />}
      {/* While either list is first read: the space of the empty panel, so nothing below moves when they come. */}
      {(loading || (!catalog.view && !catalog.initialError)) && (
        <div className="connections-empty" role="status">
          <p><strong>Loading connections…</strong></p>
          <p className="hint">Connect an account or set up an incoming webhook.</p>
        </div>
      )}
      <AssignedAccounts accounts={assigned} open={(provider) => { setMessage(""); setCreating({ step: "provider", provider }); }} />
      {shown.length > 0 && (
        <section aria-label="Incoming webhooks">
          <h4>Incoming webhooks</h4>
          <ul className="connection-rows">
            {shown.map((c) => (
              <li key={c.id}>
                <button type="button" className="connection-row" onClick={() => open(c.id)}>
                  <KindIcon connection={c} />
                  <span className="connection-row-text">
                    <span className="connection-row-title">{connectionTitle(c)}</span>
                    <span className="connection-row-detail">{rowDetail(c)}</span>
                  </span>
                  <span className="connection-status"><StatusDot connection={c} />{statusText(c)}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      {connections && shown.length === 0 && catalog.view && assigned.length === 0 && (
        <div className="connections-empty">
          <p><strong>No connections yet</strong></p>
          <p className="hint">Connect an account or set up an incoming webhook.</p>
        </div>
      )}
      {dialog}
    </section>
  );
}
