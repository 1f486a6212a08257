// The top of Settings › Updates: the installed version, where an update
// stands, when Tarn last looked, and the check and install buttons.
import { useState } from "react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import type { UpdatePhase } from "../ipc/generated";
import { updateActions, useUpdateStatus } from "./update_store";

export const UPDATES_INTRO =
  "Tarn looks for new versions and tells you when one is out. An update replaces the app itself. Your projects, worktrees and settings stay as they are.";

/// The status line of each phase.
export function phaseLine(phase: UpdatePhase): string {
  switch (phase.kind) {
    case "unsupported": return "This copy of Tarn cannot update itself. On Linux, updates work for the AppImage only.";
    case "idle": return "Tarn has not checked for updates yet.";
    case "checking": return "Checking for updates…";
    case "upToDate": return "Tarn is up to date.";
    case "available": return `Version ${phase.version} is available.`;
    case "downloading": return phase.percent === null ? "Downloading the update…" : `Downloading the update… ${phase.percent}%`;
    case "readyToRestart": return `Version ${phase.version} is installed. Restart Tarn to start it.`;
    case "failed": return "The last update step failed. Try again.";
  }
}

/// How a copy that cannot replace itself is updated instead: the way it came.
export const UNSUPPORTED_HOW =
  "This copy was installed from a package or built from source: update it the same way, by installing the newer "
  + "package (apt-get install ./tarn-ide_<version>_amd64.deb) or by building the newer source.";

/// The hint of the automatic check, by whether this copy can update itself.
export function automaticHint(unsupported: boolean): string {
  return unsupported
    ? "Off: only a copy that can update itself (the AppImage) looks for new versions."
    : "Look for a new version when Tarn starts and every few hours.";
}

const CHECK_OFF = new Set<UpdatePhase["kind"]>(["unsupported", "checking", "downloading", "readyToRestart"]);

/// What a restart does to the terminals, by whether the background process holds them.
export function restartText(ptyDaemon: boolean): string {
  return ptyDaemon
    ? "Terminals in the background process keep running and come back when Tarn opens. Other open terminals and agents will close. Files you saved stay as they are."
    : "Open terminals and agents will close. Files you saved stay as they are.";
}

export function UpdatesPanel({ ptyDaemon }: { ptyDaemon: boolean }) {
  const status = useUpdateStatus();
  const phase = status?.phase;
  const [confirming, setConfirming] = useState(false);
  return (
    <div id="settings-updates">
      <p className="hint">{UPDATES_INTRO}</p>
      {status && (
        <>
          <p data-update-version>Installed version {status.currentVersion}</p>
          <p data-update-status role="status">{phaseLine(status.phase)}</p>
          {status.phase.kind === "unsupported" && <p className="hint" data-update-how>{UNSUPPORTED_HOW}</p>}
          {status.checkedAt && <p className="hint" data-update-checked>Last checked {new Date(status.checkedAt).toLocaleString()}</p>}
          {phase?.kind === "available" && phase.notes && (
            <div data-update-notes>
              <h4>What's new</h4>
              <p style={{ whiteSpace: "pre-wrap" }}>{phase.notes}</p>
            </div>
          )}
        </>
      )}
      <div className="row">
        <Button disabled={!phase || CHECK_OFF.has(phase.kind)} onClick={() => void updateActions.check()}>
          Check now
        </Button>
        {phase?.kind === "available" && (
          <Button onClick={() => void updateActions.install()}>Update to {phase.version}</Button>
        )}
        {phase?.kind === "readyToRestart" && <Button onClick={() => setConfirming(true)}>Restart Tarn</Button>}
      </div>
      {confirming && (
        <Dialog
          title="Restart Tarn now?"
          onClose={() => setConfirming(false)}
          primary={{ label: "Restart", run: () => { setConfirming(false); void updateActions.restart(); } }}
        >
          <p>{restartText(ptyDaemon)}</p>
        </Dialog>
      )}
    </div>
  );
}
