// The UI's own responsiveness while a capture records: how late its timers
// fire, how long frames take after the user or a busy view did something.
// Figures are coalesced (one per kind per sending, at most every 500 ms) and
// nothing is watched while the page is hidden.
import { commands, type PerformanceStatus, type UiObservationInput, type UiObservationKind } from "../ipc/generated";

const HEARTBEAT_MS = 250;
const LEAST_DELAY_MS = 50;
const SEND_GAP_MS = 500;
const WATCH_MS = 1000;
const LEAST_GAP_MS = 34;
const CAP_MS = 300000;
const EPOCH_STAMP = 1e12;

/// What the probe reads of the page; the window's by default.
export interface ProbeEnv {
  now(): number;
  timeOrigin: number;
  setTimer(run: () => void, ms: number): number;
  clearTimer(id: number): void;
  requestFrame(run: (at: number) => void): number;
  cancelFrame(id: number): void;
  visible(): boolean;
  /// Calls `changed` on each change of visibility; answers the unsubscribe.
  watchVisibility(changed: () => void): () => void;
}

export interface ProbeApi {
  uiDelay(generation: number, delayMs: number): Promise<unknown>;
  uiObservations(generation: number, observations: UiObservationInput[]): Promise<unknown>;
}

const windowEnv = (): ProbeEnv => ({
  now: () => performance.now(),
  timeOrigin: performance.timeOrigin,
  setTimer: (run, ms) => window.setTimeout(run, ms),
  clearTimer: (id) => window.clearTimeout(id),
  requestFrame: (run) => window.requestAnimationFrame(run),
  cancelFrame: (id) => window.cancelAnimationFrame(id),
  visible: () => document.visibilityState === "visible",
  watchVisibility: (changed) => {
    document.addEventListener("visibilitychange", changed);
    return () => document.removeEventListener("visibilitychange", changed);
  },
});

const backendApi: ProbeApi = {
  uiDelay: (generation, delayMs) => commands.performanceUiDelay(generation, delayMs),
  uiObservations: (generation, observations) => commands.performanceUiObservations(generation, observations),
};

interface Figure {
  at: number;
  duration: number;
}

export class Probe {
  private figures = new Map<UiObservationKind, Figure>();
  private lastActivity = new Map<UiObservationKind, number>();
  private heartbeatDue = 0;
  private heartbeat: number | null = null;
  private watchUntil = 0;
  private previousFrame = 0;
  private pendingInput: number | null = null;
  private frame: number | null = null;
  private lastSent = -Infinity;
  private sending: Promise<void> | null = null;
  private stopped = false;
  private unwatch: () => void;

  constructor(
    readonly generation: number,
    private api: ProbeApi = backendApi,
    private env: ProbeEnv = windowEnv(),
  ) {
    this.unwatch = env.watchVisibility(() => this.visibilityChanged());
    if (env.visible()) this.startHeartbeat();
  }

  input(stamp: number): void {
    if (this.stopped || !this.env.visible()) return;
    const now = this.env.now();
    const page = stamp > EPOCH_STAMP ? stamp - this.env.timeOrigin : stamp;
    const at = page > 0 && page <= now && page >= now - CAP_MS ? page : now;
    this.pendingInput = this.pendingInput === null ? at : Math.min(this.pendingInput, at);
    this.watch(now);
  }

  activity(kind: UiObservationKind): void {
    if (this.stopped || !this.env.visible()) return;
    const now = this.env.now();
    const last = this.lastActivity.get(kind);
    if (last === undefined || now - last >= SEND_GAP_MS) {
      this.record(kind, now, 0);
      this.lastActivity.set(kind, now);
    }
    this.watch(now);
  }

  /// Sends the kept figures now; resolves once the sending is done.
  async flush(): Promise<void> {
    while (this.sending) await this.sending;
    if (this.stopped || this.figures.size === 0) return;
    const now = this.env.now();
    const list: UiObservationInput[] = [];
    for (const [kind, figure] of this.figures) {
      const age = Math.round(Math.max(0, now - figure.at));
      if (age <= CAP_MS) list.push({ kind, durationMs: figure.duration, ageMs: age });
    }
    this.figures.clear();
    this.lastSent = now;
    if (list.length === 0) return;
    const sending = this.api.uiObservations(this.generation, list).then(
      () => undefined,
      () => undefined,
    );
    this.sending = sending;
    await sending;
    if (this.sending === sending) this.sending = null;
  }

  stop(): void {
    this.stopped = true;
    this.cancelWork();
    this.figures.clear();
    this.unwatch();
  }

  private record(kind: UiObservationKind, at: number, duration: number): void {
    const kept = this.figures.get(kind);
    if (!kept || duration > kept.duration) this.figures.set(kind, { at, duration });
  }

  private startHeartbeat(): void {
    this.heartbeatDue = this.env.now() + HEARTBEAT_MS;
    this.heartbeat = this.env.setTimer(() => this.beat(), HEARTBEAT_MS);
  }

  private beat(): void {
    this.heartbeat = null;
    if (this.stopped) return;
    const delay = Math.round(this.env.now() - this.heartbeatDue);
    if (delay >= LEAST_DELAY_MS) void this.api.uiDelay(this.generation, delay).catch(() => undefined);
    if (!this.sending && this.env.now() - this.lastSent >= SEND_GAP_MS) void this.flush();
    this.startHeartbeat();
  }

  private watch(at: number): void {
    this.watchUntil = at + WATCH_MS;
    if (this.frame === null) {
      this.previousFrame = at;
      this.frame = this.env.requestFrame((f) => this.onFrame(f));
    }
  }

  private onFrame(at: number): void {
    this.frame = null;
    if (this.stopped) return;
    const gap = Math.round(at - this.previousFrame);
    if (gap >= LEAST_GAP_MS) this.record("frameGap", at, Math.min(gap, CAP_MS));
    if (this.pendingInput !== null) {
      const d = Math.round(at - this.pendingInput);
      this.record("inputToFrame", at, Math.max(1, Math.min(d, CAP_MS)));
      this.pendingInput = null;
    }
    this.previousFrame = at;
    if (at < this.watchUntil) this.frame = this.env.requestFrame((f) => this.onFrame(f));
  }

  private cancelWork(): void {
    if (this.heartbeat !== null) this.env.clearTimer(this.heartbeat);
    if (this.frame !== null) this.env.cancelFrame(this.frame);
    this.heartbeat = null;
    this.frame = null;
    this.pendingInput = null;
  }

  private visibilityChanged(): void {
    if (this.stopped) return;
    if (this.env.visible()) {
      if (this.heartbeat === null) this.startHeartbeat();
    } else {
      this.cancelWork();
    }
  }
}

let current: Probe | null = null;
const makeProbe = (generation: number) => new Probe(generation);

/// The window's one probe, as the capture store and the busy views reach it.
export const uiProbe = {
  sync(status: PerformanceStatus): void {
    if (current && status.active && status.generation === current.generation) return;
    current?.stop();
    current = status.active ? makeProbe(status.generation) : null;
  },
  flush(): Promise<void> {
    return current ? current.flush() : Promise.resolve();
  },
  input(stamp: number): void {
    current?.input(stamp);
  },
  activity(kind: "teamNodeExpand" | "teamPan" | "botStream"): void {
    current?.activity(kind);
  },
};
