// The engine's controls: the progress bar of an install with its Cancel, the
// settings row that downloads, updates or removes the engine, and the button
// of the browser view's engine card.
import { useEffect } from "react";
import { useStore } from "../lib/store";
import type { EngineProgress, EngineStatus } from "./browser_api";
import { browserStore, cancelEngine, installEngine, loadEngine, removeEngine } from "./browser_store";
import { Button } from "../components/Button";

/// Whole megabytes, at least 1.
export function megabytes(bytes: number): string {
  return `${Math.max(1, Math.round(bytes / 1_000_000))} MB`;
}

/// The bar's filled part (null while unknown) and its label.
export function progressView(p: EngineProgress | null): { fraction: number | null; label: string } {
  if (!p) return { fraction: null, label: "Preparing…" };
  switch (p.phase) {
    case "downloading":
      return p.total > 0
        ? { fraction: Math.min(1, p.received / p.total), label: `Downloading ${megabytes(p.received)} of ${megabytes(p.total)}` }
        : { fraction: null, label: "Preparing…" };
    case "verifying":
      return { fraction: 1, label: "Checking the download…" };
    case "unpacking":
      return { fraction: null, label: "Unpacking…" };
    case "done":
      return { fraction: 1, label: "Installed" };
  }
}

export function EngineProgressBar() {
  const { engineProgress, engineInstalling } = useStore(browserStore);
  const { fraction, label } = progressView(engineProgress);
  const known = fraction !== null;
  return (
    <div className="engine-progress" data-engine-progress>
      <div
        className={`engine-progress-track${known ? "" : " pulsing"}`}
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={known ? Math.round(fraction * 100) : undefined}
      >
        <div className="engine-progress-fill" style={known ? { width: `${fraction * 100}%` } : undefined} />
      </div>
      <div className="engine-progress-line">
        <span className="hint">{label}</span>
        {engineInstalling && <Button onClick={() => void cancelEngine()}>Cancel</Button>}
      </div>
    </div>
  );
}

function statusText(engine: EngineStatus): string {
  switch (engine.state) {
    case "missing": return "Not installed";
    case "ready": return engine.version ? `Installed (${engine.version})` : "Installed";
    case "outdated": return "Installed, but made for another version of Tarn";
  }
}

function mainAction(engine: EngineStatus): { label: string; force: boolean } {
  switch (engine.state) {
    case "missing": return { label: "Download", force: false };
    case "ready": return { label: "Download again", force: true };
    case "outdated": return { label: "Update", force: true };
  }
}

/// The "Browser engine" row of the settings dialog.
export function EngineSettingsRow() {
  const { engine, engineBusy, engineError } = useStore(browserStore);
  useEffect(() => {
    void loadEngine();
  }, []);
  if (!engine) return null;
  const action = mainAction(engine);
  return (
    <div className="setting" id="browser-engine-label" data-setting data-engine-row>
      <div className="setting-main">
        <span className="setting-label">Browser engine</span>
        <div className="setting-control engine-row-control">
          <span data-engine-status>{statusText(engine)}</span>
          <Button disabled={engineBusy} onClick={() => void installEngine(action.force)}>{action.label}</Button>
          {engine.state !== "missing" && (
            <Button disabled={engineBusy} onClick={() => void removeEngine()}>Remove</Button>
          )}
        </div>
      </div>
      {engineBusy && <EngineProgressBar />}
      {engineError ? (
        <p className="field-error" role="alert">{engineError}</p>
      ) : (
        <p className="hint">The browser runs as a separate program, downloaded once. It is not part of the app.</p>
      )}
    </div>
  );
}

/// The engine card's download button, or the bar while this window installs.
export function EngineCardAction({ outdated }: { outdated: boolean }) {
  const { engineBusy, engineError } = useStore(browserStore);
  const label = engineError ? "Try the download again" : outdated ? "Update the engine" : "Download the engine";
  return (
    <>
      {engineBusy ? (
        <EngineProgressBar />
      ) : (
        <Button variant="primary" onClick={() => void installEngine(outdated)}>{label}</Button>
      )}
      {engineError && <p role="alert" className="field-error" data-engine-error>{engineError}</p>}
    </>
  );
}
