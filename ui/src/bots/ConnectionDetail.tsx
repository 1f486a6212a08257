// One webhook connection: its state and next step, how to set up the sender,
// its deliveries, and rotating or removing it. A new signing secret lives only
// in this view's own state, and goes when setup is closed or the view is left.
import { useState } from "react";
import { ArrowLeft, GitPullRequestArrow, Webhook } from "lucide-react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { TextField } from "../components/fields";
import { Menu, type MenuItem } from "../components/Menu";
import { SectionHead } from "../components/SectionHead";
import type { ConnectionAction, ConnectionUpdate, ConnectionView } from "../ipc/generated";
import { shell } from "../lib/shell_bridge";
import { catalogApi } from "./catalog_api";
import {
  checkedOrigin, connectionHint, connectionTitle, hasReceived, isLegacy, LEGACY_HINT, ORIGIN_INVALID, publicUrl, savedOrigin,
  saveOrigin, statusActive, statusText, webhookSettingsUrl,
} from "./connection_rules";
import { DeliveriesList, GITHUB_OPEN_FAILED } from "./DeliveriesList";

export type RunAction = (request: ConnectionAction) => Promise<ConnectionUpdate | null>;

const SETUP_TEXT = {
  githubEvents: "In GitHub, choose Add webhook. Paste the Payload URL and Secret, set Content type to application/json and select Pull requests and Workflow runs. Enable delivery here, then configure a trigger.",
  github: "In GitHub, choose Add webhook. Paste the Payload URL and Secret, set Content type to application/json and select Workflow runs. Only failed runs appear in Activity.",
  generic: "Send a signed test to the local URL. To receive events from outside this machine, forward only this route through your own HTTPS tunnel or proxy, without changing the body or signing headers.",
};
const ORIGIN_HINT = "Set once and reused for every webhook URL to copy. Tarn only builds the copy URL from it; it does not publish anything. "
  + "A connection created with its own origin keeps that origin while this is empty.";
const COPY_FAILED = "Could not copy. Select the field to copy it manually.";

export function StatusDot({ connection }: { connection: ConnectionView }) {
  return <span className={statusActive(connection) ? "connection-dot active" : "connection-dot"} aria-hidden="true" />;
}

export function KindIcon({ connection }: { connection: ConnectionView }) {
  const Icon = connection.kind === "generic" ? Webhook : GitPullRequestArrow;
  return <Icon className="icon" aria-hidden="true" />;
}

function CopyField({ label, value, button, copy }: {
  label: string;
  value: string;
  button: string;
  copy: (text: string) => void;
}) {
  return (
    <div className="connection-copy">
      <TextField label={label} value={value} readOnly autoComplete="off" spellcheck={false} />
      <Button onClick={() => copy(value)}>{button}</Button>
    </div>
  );
}

/// A new signing secret, shown once in clear text above everything else, its warning first.
function NewSecret({ secret, copy, onHide }: { secret: string; copy: (text: string) => void; onHide: () => void }) {
  return (
    <section className="connection-secret" aria-label="New signing secret">
      <p className="connection-secret-warning" role="alert">Copy this now. Closing setup or leaving this view hides the secret permanently.</p>
      <CopyField label="Signing secret" value={secret} button="Copy signing secret" copy={copy} />
      <Button variant="quiet" onClick={onHide}>Hide secret</Button>
    </section>
  );
}

function confirmText(c: ConnectionView, what: "rotate" | "remove"): { title: string; text: string; label: string } {
  if (what === "rotate") {
    const unsigned = c.kind === "generic" && !isLegacy(c) && c.signingVersion !== 2;
    return {
      title: "Rotate the signing secret?",
      text: unsigned
        ? "The old secret stops working and the connection pauses. Update your sender to include a signed timestamp before enabling it again."
        : "The old secret stops working and the connection pauses.",
      label: "Rotate secret",
    };
  }
  return {
    title: "Remove this connection?",
    text: c.shared
      ? "This removes the webhook from this bot only. Other bots keep their rules."
      : "The endpoint will stop accepting deliveries and its delivery history will be removed.",
    label: "Remove connection",
  };
}

/// The detail view; `takeSecret` hands over, once, the secret of the action that opened it; `offerTest`
/// offers a test even once tested, as the one step that starts a stopped receiver without pausing.
export function ConnectionDetail({ connection: c, takeSecret, run, busy, message, offerTest, onBack, onOpenTriggers }: {
  connection: ConnectionView;
  takeSecret?: () => string | null;
  offerTest?: boolean;
  run: RunAction;
  busy: boolean;
  message: string;
  onBack: () => void;
  onOpenTriggers?: (button: HTMLElement) => void;
}) {
  const [secret, setSecret] = useState<string | null>(() => takeSecret?.() ?? null);
  const [setupOpen, setSetupOpen] = useState(secret !== null);
  const [confirm, setConfirm] = useState<"rotate" | "remove" | null>(null);
  const [origin, setOrigin] = useState(savedOrigin);
  const [originText, setOriginText] = useState(origin);
  const [originError, setOriginError] = useState<string | null>(null);
  const [note, setNote] = useState("");
  const [openFailed, setOpenFailed] = useState(false);
  const legacy = isLegacy(c);
  const local = c.localUrl !== undefined && c.localUrl !== "";
  const shared = c.shared === true;
  const access = !c.needsRepositoryAccess;
  const isGitHub = c.kind !== "generic";

  const act = async (request: ConnectionAction) => {
    const update = await run(request);
    setConfirm(null);
    if (update?.signingSecret) {
      setSecret(update.signingSecret);
      setSetupOpen(true);
    }
  };
  const toggleSetup = () => {
    if (setupOpen) setSecret(null);
    setSetupOpen(!setupOpen);
  };
  const copy = (text: string) => {
    setNote("");
    Promise.resolve().then(() => shell.writeClipboard(text)).then(() => setNote("Copied"), () => setNote(COPY_FAILED));
  };
  const saveOriginText = () => {
    const checked = checkedOrigin(originText);
    if (checked === null) {
      setOriginError(ORIGIN_INVALID);
      return;
    }
    setOriginError(null);
    saveOrigin(checked);
    setOrigin(checked);
    setOriginText(checked);
  };
  const openGitHub = () => {
    setOpenFailed(false);
    catalogApi.openLink(webhookSettingsUrl(c.repo)).catch(() => setOpenFailed(true));
  };

  const menu: MenuItem[] = [
    ...(!shared && !legacy ? [{ label: "Rotate secret", onSelect: () => setConfirm("rotate") }] : []),
    { label: "Remove connection", onSelect: () => setConfirm("remove") },
  ];
  const controls = !shared && access && local;
  const test = <Button disabled={busy} onClick={() => void act({ action: "test", id: c.id })}>Send test</Button>;
  const url = publicUrl(c, origin);
  const asked = confirm && confirmText(c, confirm);

  return (
    <div className="connection-detail">
      <header className="connection-detail-head">
        <Button variant="quiet" icon={ArrowLeft} onClick={onBack}>Back to connections</Button>
        <div className="connection-detail-title">
          <KindIcon connection={c} />
          <h4>{connectionTitle(c)}</h4>
          <span className="connection-status"><StatusDot connection={c} />{statusText(c)}</span>
          <Menu label="Manage connection" items={menu} />
        </div>
      </header>
      {message && <p className="field-error" role="alert">{message}</p>}
      {secret !== null && <NewSecret secret={secret} copy={copy} onHide={() => setSecret(null)} />}
      {secret !== null && note && <p className="form-status" role="status">{note}</p>}

      <div className="connection-status-box" role="status">
        <p>{connectionHint(c)}</p>
        {controls && (
          <div className="row">
            {c.tested
              ? <Button variant="primary" disabled={busy} onClick={() => void act({ action: "setEnabled", id: c.id, enabled: !c.enabled })}>{c.enabled ? "Pause" : "Enable"}</Button>
              : test}
            {c.tested && offerTest && test}
          </div>
        )}
      </div>
      {onOpenTriggers && c.enabled && access && !legacy && c.kind !== "github" && (
        <div className="row">
          <Button onClick={(e) => onOpenTriggers(e.currentTarget)}>Configure triggers</Button>
        </div>
      )}

      <section className="connection-setup" aria-label="Webhook setup">
        <SectionHead title="Webhook setup" open={setupOpen} onToggle={toggleSetup} />
        {setupOpen && (
          <div className="connection-setup-body">
            <p>{legacy ? LEGACY_HINT : shared ? "The owner manages this endpoint and its signing secret." : SETUP_TEXT[c.kind]}</p>
            {c.localUrl && (
              <>
                <CopyField label="Local URL" value={c.localUrl} button="Copy local URL" copy={copy} />
                {url !== c.localUrl && <CopyField label="Public URL" value={url} button="Copy public URL" copy={copy} />}
                <div className="connection-copy">
                  <TextField label="Public HTTPS origin (optional)" placeholder="https://hooks.example.com" value={originText}
                    error={originError} hint={ORIGIN_HINT} onInput={(e) => setOriginText(e.currentTarget.value)} />
                  <Button onClick={saveOriginText}>Save</Button>
                </div>
              </>
            )}
            {local && c.kind === "generic" && (c.signingVersion === 2 ? (
              <>
                <p className="hint">POST JSON with X-Tarn-Timestamp (Unix seconds). Sign the timestamp, a period, then the raw JSON with HMAC-SHA256 and send it as sha256=… in X-Hub-Signature-256.</p>
                <p className="hint">Keep the same event_id in the JSON when retrying a delivery.</p>
              </>
            ) : (
              <p className="hint">POST JSON and sign the raw body with HMAC-SHA256 in X-Hub-Signature-256.</p>
            ))}
            {secret === null && local && !shared && (
              <p className="hint">Need a new secret? Choose Manage connection → Rotate secret, then update the sender.</p>
            )}
            {isGitHub && c.repo && (
              <div className="row">
                <Button onClick={openGitHub}>Open GitHub webhook settings</Button>
                {c.tested && !shared && !legacy && access && test}
              </div>
            )}
            {openFailed && <p className="field-error" role="alert">{GITHUB_OPEN_FAILED}</p>}
            {secret === null && note && <p className="form-status" role="status">{note}</p>}
          </div>
        )}
      </section>

      <section className="connection-recent" aria-label="Recent deliveries">
        <div className="connection-recent-head">
          <h4>Recent deliveries</h4>
          <Button variant="quiet" disabled={busy} onClick={() => void act({ action: "refresh", id: c.id })}>Refresh</Button>
        </div>
        {c.enabled && !hasReceived(c) && (
          <p className="hint">
            {c.kind === "generic"
              ? "Waiting for a sender event. Tests do not trigger the bot."
              : "Check deliveries in GitHub after a matching event. A ping or a local test does not confirm event delivery."}
          </p>
        )}
        {c.recent.length > 0 ? <DeliveriesList connection={c} /> : !c.enabled && <p className="hint">No deliveries yet.</p>}
      </section>

      {asked && (
        <Dialog title={asked.title} description={asked.text} onClose={() => setConfirm(null)}
          primary={{ label: asked.label, variant: "danger", disabled: busy, run: () => void act({ action: confirm!, id: c.id }) }}>
          {message && <p className="field-error" role="alert">{message}</p>}
        </Dialog>
      )}
    </div>
  );
}
