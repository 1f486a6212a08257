// The capture's controls in the settings, below its switch.
import { useEffect } from "react";
import { Button } from "../components/Button";
import { useStore } from "../lib/store";
import { isRecording, isStoppedWithData, performanceCapture, watchPerformanceSwitch, type CaptureStore } from "./performance_capture_store";

function statusLine(recording: boolean, stopped: boolean): string {
  if (recording) return "Recording. Keep using Tarn and use the status bar to stop and export.";
  if (stopped) return "Export or discard this capture before starting another.";
  return "Ready to record.";
}

export function PerformanceSettings({ capture = performanceCapture }: { capture?: CaptureStore }) {
  const state = useStore(capture.store);
  // Any window that shows the settings follows the switch, not only the main one.
  useEffect(() => watchPerformanceSwitch(capture), [capture]);
  if (!state.enabled) return null;
  const recording = isRecording(state);
  const stopped = isStoppedWithData(state);
  const busy = state.operation !== null;
  const feedback = state.feedback;
  return (
    <div className="performance-settings">
      <p>Record up to five minutes of UI delays and, on Linux, process and system metrics. The report stays local.</p>
      {state.status && <p>{statusLine(recording, stopped)}</p>}
      <div className="row">
        <Button disabled={!state.status || busy || stopped} onClick={() => void (recording ? capture.stop() : capture.start())}>
          {recording ? "Stop recording" : "Start recording"}
        </Button>
        <Button disabled={busy || !(recording || stopped)} onClick={() => void capture.exportReport()}>
          Export report…
        </Button>
        {stopped && (
          <Button variant="danger" disabled={busy} onClick={() => void capture.discard()}>
            Discard capture
          </Button>
        )}
        {!state.status && feedback?.detail !== undefined && (
          <Button disabled={busy} onClick={() => void capture.initialize()}>
            Retry
          </Button>
        )}
      </div>
      {recording && (
        <div>
          <Button disabled={busy} onClick={() => void capture.copyConnection()}>
            Copy live connection
          </Button>
          <p className="hint">
            Gives a local agent a read-only stream while this recording runs. Share the copied command only with the intended agent on this computer.
          </p>
        </div>
      )}
      {feedback && (
        <p role={feedback.detail !== undefined ? "alert" : undefined}>
          {feedback.message}
          {feedback.detail !== undefined && ` · ${feedback.detail}`}
        </p>
      )}
    </div>
  );
}
