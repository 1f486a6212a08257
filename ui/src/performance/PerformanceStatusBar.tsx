// The capture's group in the status bar: a recording mark, one button for the
// next step and, for a stopped capture with data, its discard.
import { Trash2 } from "lucide-react";
import { Button, IconButton } from "../components/Button";
import { useStore } from "../lib/store";
import { showToast } from "../toasts/toasts";
import { isRecording, isStoppedWithData, NO_DATA, performanceCapture, type CaptureFeedback, type CaptureStore } from "./performance_capture_store";
import "./performance.css";

/// The status bar's notice of an operation's result.
export function tellResult(feedback: CaptureFeedback | null): void {
  if (!feedback) return;
  if (feedback.detail !== undefined) showToast({ kind: "error", title: feedback.message, description: feedback.detail });
  else if (feedback.message === NO_DATA) showToast({ kind: "info", title: feedback.message });
  else showToast({ kind: "info", title: feedback.message, key: "performance-capture" });
}

export function PerformanceStatusBar({ capture = performanceCapture }: { capture?: CaptureStore }) {
  const state = useStore(capture.store);
  if (!state.enabled || !state.status) return null;
  const recording = isRecording(state);
  const stopped = isStoppedWithData(state);
  const busy = state.operation !== null;
  const [label, act] = recording
    ? ["Stop and export", capture.stopAndExport]
    : stopped
      ? ["Export capture", capture.exportReport]
      : ["Start recording", capture.start];
  return (
    <div className="performance-status" role="group" aria-label="Performance capture">
      {recording && (
        <span className="performance-recording">
          <span className="performance-dot" aria-hidden="true" />
          <span className="performance-recording-word">Recording</span>
        </span>
      )}
      <Button variant="quiet" disabled={busy} onClick={() => void act().then(tellResult)}>
        {label}
      </Button>
      {stopped && <IconButton icon={Trash2} label="Discard capture" disabled={busy} onClick={() => void capture.discard().then(tellResult)} />}
    </div>
  );
}
