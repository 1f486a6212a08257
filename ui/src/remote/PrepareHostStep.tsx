// The "Prepare host" step: the setup report of one SSH alias, and the
// install of the missing tools with the host's package manager, in a small
// terminal when the host's sudo asks for a password.
import { useEffect, useRef, useState } from "react";
import { commands, type HostSetupPackage, type HostSetupReport } from "../ipc/generated";
import { errorText } from "../ipc/ipc-result";
import { unwrapRemote } from "../ipc/remote-result";
import { RemoteTerminalScreen } from "./RemoteTerminalScreen";
import {
  afterInstaller, canInstall, INSTALLER_CLOSED, isReady, manualCommand, missingList, notes, reportRows, showsManual,
  statusLine, sudoPath, type StepState,
} from "./setup_logic";
import { Button } from "../components/Button";

export function PrepareHostStep(props: {
  alias: string;
  step?: { index: number; of: number };
  finishText: string;
  onBack?: () => void;
  onCancel?: () => void;
  /// Whether the dialog must stay open: while tools install or the host is
  /// saved. A check only reads the host, so it may be left.
  onBusy: (busy: boolean) => void;
  onFinish: () => Promise<void>;
}) {
  const [s, setS] = useState<StepState>({ report: null, checkError: null, errorLine: null, busy: "checking" });
  const [copied, setCopied] = useState(false);
  // The tools the install terminal was opened for, while it is shown.
  const [installer, setInstaller] = useState<HostSetupPackage[] | null>(null);
  const installerShown = useRef(false);
  const [inputRefused, setInputRefused] = useState<string | null>(null);
  const live = useRef(true);
  const busy = s.busy !== "idle";
  const holdsDialog = s.busy === "installing" || s.busy === "saving";

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  useEffect(() => props.onBusy(holdsDialog), [holdsDialog]);

  const run = async (kind: "checking" | "installing", call: () => Promise<HostSetupReport>) => {
    setCopied(false);
    setS((p) => ({ ...p, busy: kind, checkError: null, errorLine: null }));
    try {
      const report = await call();
      if (live.current) setS((p) => ({ ...p, report, busy: "idle" }));
    } catch (e) {
      if (live.current) setS((p) => ({ ...p, checkError: errorText(e), busy: "idle" }));
    }
  };
  const check = () => run("checking", () => commands.remoteHostSetupCheck(props.alias).then(unwrapRemote));
  const install = () =>
    run("installing", () => commands.remoteHostSetupInstall(props.alias, missingList(s.report)).then(unwrapRemote));

  const openInstaller = () => {
    setCopied(false);
    setS((p) => ({ ...p, busy: "installing", checkError: null, errorLine: null }));
    installerShown.current = true;
    setInputRefused(null);
    setInstaller(missingList(s.report));
  };
  // The install ended on the host, or its terminal never opened: check what it left.
  const installerEnded = async () => {
    if (!installerShown.current) return;
    installerShown.current = false;
    setInstaller(null);
    setS((p) => ({ ...p, busy: "checking" }));
    try {
      const report = await commands.remoteHostSetupCheck(props.alias).then(unwrapRemote);
      if (live.current) setS((p) => afterInstaller({ ...p, report, busy: "idle" }));
    } catch (e) {
      if (live.current) setS((p) => afterInstaller({ ...p, checkError: errorText(e), busy: "idle" }));
    }
  };
  const closeInstaller = () => {
    installerShown.current = false;
    setInstaller(null);
    setS((p) => ({ ...p, busy: "idle", errorLine: INSTALLER_CLOSED }));
  };

  useEffect(() => {
    void check();
  }, [props.alias]);

  const finish = async () => {
    setS((p) => ({ ...p, busy: "saving", checkError: null, errorLine: null }));
    try {
      await props.onFinish();
    } catch (e) {
      if (live.current) setS((p) => ({ ...p, checkError: errorText(e) }));
    } finally {
      if (live.current) setS((p) => ({ ...p, busy: "idle" }));
    }
  };

  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
    } catch {
      setS((p) => ({ ...p, checkError: "Clipboard unavailable. Select and copy the command instead." }));
    }
  };

  const ready = isReady(s);
  const automatic = canInstall(s.report);
  const manual = s.report && showsManual(s);
  const command = s.report ? manualCommand(s.report) : null;

  if (installer) {
    return (
      <div className="prepare-host">
        {props.step && <p className="hint">{`Step ${props.step.index} of ${props.step.of}`}</p>}
        <p className="prepare-status" role="status">{statusLine(s)}</p>
        <p className="hint">Wait for the host’s sudo prompt before typing its password. It won’t be echoed.</p>
        <div className="setup-terminal">
          <RemoteTerminalScreen
            label="Install with sudo"
            scrollback={0}
            height={220}
            open={(cols, rows, channel) =>
              commands.remoteHostSetupOpenInstall(props.alias, installer, cols, rows, channel)}
            onExit={() => void installerEnded()}
            onOpenFailed={() => void installerEnded()}
            onInputRefused={setInputRefused}
          />
        </div>
        {inputRefused && <p className="field-error" role="alert">{inputRefused}</p>}
        <div className="dialog-buttons">
          <Button onClick={closeInstaller}>Close installer</Button>
        </div>
      </div>
    );
  }

  return (
    <div className="prepare-host">
      {props.step && <p className="hint">{`Step ${props.step.index} of ${props.step.of}`}</p>}
      <p className="prepare-status" role="status">{statusLine(s)}</p>
      {s.report && (
        <dl className="setup-rows">
          {reportRows(s.report).map((row) => (
            <div key={row.label} className="setup-row">
              <dt>{row.label}</dt>
              <dd>{row.value}</dd>
            </div>
          ))}
        </dl>
      )}
      {notes(s).map((n) => (
        <p key={n} className={n === s.checkError ? "field-error" : "hint"} role={n === s.checkError ? "alert" : undefined}>
          {n}
        </p>
      ))}
      {manual && !busy && (
        <div className="manual-command">
          {command ? (
            <>
              <p className="hint">Run this on the host as an administrator, then check again.</p>
              <code>{command}</code>
              <Button onClick={() => void copy(command)}>{copied ? "Copied" : "Copy command"}</Button>
            </>
          ) : (
            <p className="hint">Install the missing tools with the host’s package manager, then check again.</p>
          )}
        </div>
      )}
      <div className="dialog-buttons">
        {props.onCancel && <Button disabled={holdsDialog} onClick={props.onCancel}>Cancel</Button>}
        {props.onBack && <Button disabled={busy} onClick={props.onBack}>Back</Button>}
        {!ready && (
          <Button disabled={busy} onClick={() => void check()}>Check again</Button>
        )}
        {!ready && automatic && (
          <Button
            variant="primary"
            disabled={busy || s.checkError !== null}
            onClick={() => (sudoPath(s.report) ? openInstaller() : void install())}
          >
            {sudoPath(s.report) ? "Install with sudo" : "Install required tools"}
          </Button>
        )}
        {ready && (
          <Button variant="primary" disabled={busy} onClick={() => void finish()}>
            {s.busy === "saving" ? "Saving…" : props.finishText}
          </Button>
        )}
      </div>
    </div>
  );
}
