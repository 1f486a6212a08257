// The Remote view: the saved SSH hosts in the side panel; the chosen host's
// details, its saved checkouts and the remote project tasks beside it.
import { useEffect } from "react";
import type { ConnectionStatus, RemoteHost } from "../ipc/generated";
import { errorText } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import { SidebarIcon } from "../projects/icons";
import { toastError } from "../toasts/toasts";
import { hostDialog } from "./host_dialog";
import { HostPreviews } from "./HostPreviews";
import { HostTerminal } from "./HostTerminal";
import { remote } from "./instance";
import { RemoteTasks } from "./RemoteTasks";
import "./remote.css";
import { Button } from "../components/Button";
import { EmptyState } from "../components/EmptyState";

export function statusText(status: ConnectionStatus): string {
  switch (status) {
    case "connected": return "Connected";
    case "connecting": return "Connecting…";
    case "reconnecting": return "Reconnecting…";
    case "offline": return "Offline";
    case "unsupported": return "Unsupported";
  }
}

function HostRow({ host, selected }: { host: RemoteHost; selected: boolean }) {
  return (
    <li className={`host-row${selected ? " selected" : ""}`} aria-current={selected ? "true" : undefined}>
      <Button className="host-select" onClick={() => remote.selectHost(host.id)}>
        <span className={`dot status-${host.status}`} aria-hidden="true" />
        <SidebarIcon kind="host" id={host.id} name={host.label} />
        <span className="row-name">{host.label}</span>
        <span className="mark">{host.alias}</span>
        <span className="summary">{statusText(host.status)}</span>
      </Button>
    </li>
  );
}

export function RemotePanel() {
  const s = useStore(remote.store);
  useEffect(() => {
    if (!s.loaded) void remote.load();
  }, [s.loaded]);
  return (
    <section className="side-panel-view remote-panel" aria-label="Remote" data-view="remote">
      <header className="panel-header">
        <h2>SSH hosts</h2>
        <Button onClick={() => hostDialog.set({ kind: "add" })}>Add host</Button>
      </header>
      <div className="panel-scroll">
        {s.error && <p className="field-error" role="alert">{s.error}</p>}
        {s.loaded && s.hosts.length === 0 && !s.error ? (
          <EmptyState className="empty" text="No SSH hosts yet. Add a host from your SSH config to work on its repositories." />
        ) : (
          <ul className="host-list" aria-label="SSH hosts">
            {s.hosts.map((h) => (
              <HostRow key={h.id} host={h} selected={h.id === s.selectedHostId} />
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}

export function RemoteWorkspace() {
  const s = useStore(remote.store);
  const host = s.hosts.find((h) => h.id === s.selectedHostId) ?? null;
  const checkouts = host ? s.checkouts.filter((c) => c.hostId === host.id) : [];
  const probe = async (h: RemoteHost) => {
    try {
      await remote.probeHost(h.id);
    } catch (e) {
      toastError(`Could not connect to ${h.label}`, errorText(e));
    }
  };
  return (
    <section className="remote-workspace" aria-label="Remote hosts" data-view="remote-workspace">
      {!host ? (
        <EmptyState className="empty" text={s.hosts.length ? "Choose a host to see its details." : "Add an SSH host to start."} />
      ) : (
        <div className="host-details">
          <h2>{host.label}</h2>
          <dl className="setup-rows">
            <div className="setup-row"><dt>SSH alias</dt><dd>{host.alias}</dd></div>
            <div className="setup-row"><dt>Server directory</dt><dd>{host.serverDirectory ?? "Default folders"}</dd></div>
            <div className="setup-row"><dt>Status</dt><dd><span role="status">{statusText(host.status)}</span></dd></div>
          </dl>
          {host.connectionDetail && <p className="hint">{host.connectionDetail}</p>}
          <div className="row">
            <Button onClick={() => hostDialog.set({ kind: "prepare", host })}>Prepare host…</Button>
            <Button onClick={() => void probe(host)}>Connect</Button>
            <Button onClick={() => hostDialog.set({ kind: "edit", host })}>Edit…</Button>
            <Button onClick={() => hostDialog.set({ kind: "icon", host })}>Change icon…</Button>
            <Button variant="danger" onClick={() => hostDialog.set({ kind: "remove", host })}>Remove…</Button>
          </div>
          <h3>Saved checkouts</h3>
          {checkouts.length === 0 ? (
            <EmptyState text="No checkouts on this host yet. Open or clone one from Add project." />
          ) : (
            <ul className="checkout-list" aria-label="Saved checkouts">
              {checkouts.map((c) => (
                <li key={c.id}>
                  <span className="row-name">{c.displayName ?? c.checkout.path.split("/").pop()}</span>
                  <span className="mark">{c.checkout.branch ?? "detached"}</span>
                  <span className="hint">{c.checkout.path}</span>
                </li>
              ))}
            </ul>
          )}
          <h3>Terminal</h3>
          <HostTerminal key={host.id} host={host} />
          <HostPreviews host={host} />
        </div>
      )}
      <RemoteTasks />
    </section>
  );
}
