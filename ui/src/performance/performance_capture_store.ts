// The performance capture as the window shows it: the settings switch, the
// last status the backend answered, the one operation under way and the last
// operation's result. Results of an operation started before the switch
// changed are dropped.
import { commands, type PerformanceStatus } from "../ipc/generated";
import { errorText, unwrapped, type Unwrapped } from "../ipc/ipc-result";
import { createStore } from "../lib/store";
import { settings } from "../settings/settings_store";
import { uiProbe } from "./performance_probe";

export type CaptureOperation = "load" | "start" | "stop" | "save" | "discard" | "copy";

export interface CaptureFeedback {
  message: string;
  detail?: string;
  /// How the status bar tells it.
  tone: "error" | "info" | "success";
}

export interface CaptureState {
  enabled: boolean;
  status: PerformanceStatus | null;
  operation: CaptureOperation | null;
  feedback: CaptureFeedback | null;
}

type Wrapped = "performanceSetActive" | "performanceDiscard" | "performanceExport" | "performanceCopyLiveConnection";
export type CaptureApi = { [K in Wrapped]: Unwrapped<(typeof commands)[K]> } & {
  performanceStatus: () => Promise<PerformanceStatus>;
};

/// What the store tells the UI probe: every status it takes, and a flush before the capture is read.
export interface CaptureProbe {
  sync(status: PerformanceStatus): void;
  flush(): Promise<void>;
}

const HEADLINES: Record<CaptureOperation, string> = {
  load: "Could not load performance capture status",
  start: "Could not change performance capture",
  stop: "Could not change performance capture",
  save: "Could not export performance report",
  discard: "Could not discard performance capture",
  copy: "Could not copy the live connection",
};

export const SAVED = "Performance report saved";
export const NO_DATA = "No performance data collected yet";
export const COPIED = "Live connection command copied";
export const UNAVAILABLE = "The local live stream is unavailable";

const noProbe: CaptureProbe = { sync: () => undefined, flush: () => Promise.resolve() };

export const isRecording = (s: CaptureState) => s.status?.active === true;
export const isStoppedWithData = (s: CaptureState) => !!s.status && !s.status.active && s.status.hasData;

export function createCaptureStore(
  api: CaptureApi = {
    ...unwrapped(commands, ["performanceSetActive", "performanceDiscard", "performanceExport", "performanceCopyLiveConnection"]),
    performanceStatus: () => commands.performanceStatus(),
  },
  probe: CaptureProbe = noProbe,
) {
  const store = createStore<CaptureState>({ enabled: false, status: null, operation: null, feedback: null });
  // Counts changes of the switch, so a late answer can tell it belongs to an older one.
  let switches = 0;

  interface Run {
    take(status: PerformanceStatus): void;
    become(operation: CaptureOperation): void;
  }

  /// Runs one operation when the switch is on and none runs; its result, or none when it was dropped.
  async function run(
    operation: CaptureOperation,
    body: (r: Run) => Promise<CaptureFeedback | null>,
  ): Promise<CaptureFeedback | null> {
    const start = store.get();
    if (!start.enabled || start.operation) return null;
    const mine = switches;
    let current = operation;
    store.set({ ...start, operation, feedback: null });
    const r: Run = {
      take(status) {
        if (mine !== switches) return;
        store.set((s) => ({ ...s, status }));
        probe.sync(status);
      },
      become(next) {
        current = next;
        if (mine === switches) store.set((s) => ({ ...s, operation: next }));
      },
    };
    let feedback: CaptureFeedback | null;
    try {
      feedback = await body(r);
    } catch (e) {
      feedback = { message: HEADLINES[current], detail: errorText(e), tone: "error" };
    }
    if (mine !== switches) {
      if (store.get().enabled) void initialize();
      return null;
    }
    store.set((s) => ({ ...s, operation: null, feedback }));
    return feedback;
  }

  function initialize(): Promise<CaptureFeedback | null> {
    if (store.get().status) return Promise.resolve(null);
    return run("load", async (r) => {
      r.take(await api.performanceStatus());
      return null;
    });
  }

  function applyEnabled(enabled: boolean): void {
    const s = store.get();
    if (enabled === s.enabled) return;
    switches += 1;
    if (enabled) {
      store.set({ ...s, enabled: true, operation: null });
      void initialize();
    } else {
      probe.sync({ active: false, generation: s.status?.generation ?? 0, hasData: false });
      store.set({ enabled: false, status: null, operation: null, feedback: null });
    }
  }

  async function saveReport(r: Run, recording: boolean): Promise<CaptureFeedback | null> {
    if (recording) await probe.flush();
    const saved = await api.performanceExport();
    if (!saved) return null;
    const status = store.get().status;
    // The backend discarded a stopped capture it saved.
    if (status && !status.active) r.take({ ...status, hasData: false });
    return { message: SAVED, tone: "success" };
  }

  function start() {
    const s = store.get();
    if (!s.status || s.status.active || s.status.hasData) return Promise.resolve(null);
    return run("start", async (r) => {
      r.take(await api.performanceSetActive(true));
      return null;
    });
  }

  function stop() {
    if (!isRecording(store.get())) return Promise.resolve(null);
    return run("stop", async (r) => {
      await probe.flush();
      r.take(await api.performanceSetActive(false));
      return null;
    });
  }

  function exportReport() {
    const s = store.get();
    if (!isRecording(s) && !isStoppedWithData(s)) return Promise.resolve(null);
    return run("save", (r) => saveReport(r, isRecording(s)));
  }

  function stopAndExport() {
    if (!isRecording(store.get())) return Promise.resolve(null);
    return run("stop", async (r) => {
      await probe.flush();
      const stopped = await api.performanceSetActive(false);
      r.take(stopped);
      if (!stopped.hasData) return { message: NO_DATA, tone: "info" };
      r.become("save");
      return saveReport(r, false);
    });
  }

  function discard() {
    const s = store.get();
    if (!isStoppedWithData(s) || !s.status) return Promise.resolve(null);
    const generation = s.status.generation;
    return run("discard", async (r) => {
      r.take(await api.performanceDiscard(generation));
      return null;
    });
  }

  function copyConnection() {
    const s = store.get();
    if (!s.status?.active) return Promise.resolve(null);
    const generation = s.status.generation;
    return run("copy", async () => {
      const copied = await api.performanceCopyLiveConnection(generation);
      // An answer for a recording that has ended meanwhile is no news.
      const now = store.get().status;
      if (!now?.active || now.generation !== generation) return null;
      return copied ? { message: COPIED, tone: "success" } : { message: UNAVAILABLE, tone: "info" };
    });
  }

  return { store, applyEnabled, initialize, start, stop, exportReport, stopAndExport, discard, copyConnection };
}

export type CaptureStore = ReturnType<typeof createCaptureStore>;

export const performanceCapture = createCaptureStore(undefined, uiProbe);

/// The main window follows the settings switch `performance.enabled` from its snapshots.
export function watchPerformanceSwitch(capture: CaptureStore = performanceCapture): () => void {
  const follow = () => {
    const snapshot = settings.store.get().snapshot;
    if (snapshot) capture.applyEnabled(snapshot.config.performance.enabled);
  };
  follow();
  return settings.store.subscribe(follow);
}
