// A connection's recent deliveries, and the Activity section that lists the
// events that came in from senders.
import { useState } from "react";
import { Button } from "../components/Button";
import type { ConnectionView } from "../ipc/generated";
import { catalogApi } from "./catalog_api";
import { connectionTitle, deliveryDetail, deliveryLabel, hasReceived, workflowRunUrl } from "./connection_rules";
import { useConnections } from "./connections_store";
import "./connections.css";
import { useFirstRead } from "./drawer_reads";

const NOTIFY_LIMIT = 4;
export const GITHUB_OPEN_FAILED = "Could not open GitHub.";

/// The deliveries of one connection; `notifyOnly` keeps the last few that came from the sender.
export function DeliveriesList({ connection, notifyOnly = false }: { connection: ConnectionView; notifyOnly?: boolean }) {
  const [openFailed, setOpenFailed] = useState(false);
  const shown = notifyOnly ? connection.recent.filter((d) => d.kind === "received").slice(0, NOTIFY_LIMIT) : connection.recent;
  const open = (runId: string) => {
    setOpenFailed(false);
    catalogApi.openLink(workflowRunUrl(connection.repo, runId)).catch(() => setOpenFailed(true));
  };
  return (
    <>
      <ul className="connection-deliveries" aria-label={notifyOnly ? `Deliveries of ${connectionTitle(connection)}` : "Deliveries"}>
        {shown.map((d) => (
          <li key={d.id}>
            <span className="connection-delivery-label">
              {deliveryLabel(connection.kind, d)}
              {notifyOnly && connection.repo ? ` · ${connection.repo}` : ""}
            </span>
            <span className="connection-delivery-detail">{deliveryDetail(d)}</span>
            {connection.kind === "github" && d.kind === "received" && d.runId && connection.repo && (
              <Button variant="link" onClick={() => open(d.runId!)}>Open workflow run</Button>
            )}
          </li>
        ))}
      </ul>
      {openFailed && <p className="field-error" role="alert">{GITHUB_OPEN_FAILED}</p>}
    </>
  );
}

/// The Activity tab's events from senders; nothing while no connection received one.
export function ConnectionActivity({ bot }: { bot: string }) {
  const { connections, loading } = useConnections(bot);
  useFirstRead(!loading);
  const received = (connections ?? []).filter(hasReceived);
  if (received.length === 0) return null;
  return (
    <section className="drawer-section" aria-label="Connection activity">
      <h3>Connection activity</h3>
      {received.map((c) => <DeliveriesList key={c.id} connection={c} notifyOnly />)}
    </section>
  );
}
