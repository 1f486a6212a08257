// The capture's store and status-bar group against a fake backend that
// answers as the desktop does: each operation's call, its results, and what
// a change of the settings switch does to an answer still on its way.
import { fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { PerformanceStatus } from "../ipc/generated";
import { toastStore } from "../toasts/toasts";
import { PerformanceStatusBar } from "./PerformanceStatusBar";
import { createCaptureStore, NO_DATA, SAVED, UNAVAILABLE, type CaptureApi, type CaptureProbe } from "./performance_capture_store";

const status = (active: boolean, generation: number, hasData: boolean): PerformanceStatus => ({ active, generation, hasData });

/// A backend with one capture, as the desktop keeps it.
function fakeBackend() {
  let current = status(false, 0, false);
  const calls: string[] = [];
  let exportAnswer: () => Promise<boolean> = () => Promise.resolve(true);
  const api: CaptureApi = {
    performanceStatus: async () => (calls.push("status"), current),
    performanceSetActive: async (active) => {
      calls.push(`set ${active}`);
      if (active && !current.active) current = status(true, current.generation + 1, false);
      if (!active && current.active) current = status(false, current.generation, current.hasData);
      return current;
    },
    performanceDiscard: async (generation) => {
      calls.push(`discard ${generation}`);
      if (current.active || current.generation !== generation) throw new Error("Stop recording before discarding, or reload the current capture");
      current = status(false, generation, false);
      return current;
    },
    performanceExport: async () => {
      calls.push("export");
      const saved = await exportAnswer();
      if (saved && !current.active) current = { ...current, hasData: false };
      return saved;
    },
    performanceCopyLiveConnection: async (generation) => (calls.push(`copy ${generation}`), current.active && current.generation === generation),
  };
  return {
    api,
    calls,
    gather: () => (current = { ...current, hasData: true }),
    answerExport: (f: () => Promise<boolean>) => (exportAnswer = f),
  };
}

function probeLog() {
  const seen: string[] = [];
  const probe: CaptureProbe = {
    sync: (s) => seen.push(`sync ${s.active} ${s.generation}`),
    flush: async () => void seen.push("flush"),
  };
  return { probe, seen };
}

const flushed = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => toastStore.set([]));

describe("performance capture store", () => {
  it("loads once the switch is on and runs a recording through stop, export and discard", async () => {
    const backend = fakeBackend();
    const { probe, seen } = probeLog();
    const capture = createCaptureStore(backend.api, probe);
    await capture.start();
    expect(backend.calls).toEqual([]);
    capture.applyEnabled(true);
    await flushed();
    expect(capture.store.get().status).toEqual(status(false, 0, false));

    await capture.start();
    expect(capture.store.get().status).toEqual(status(true, 1, false));
    backend.gather();
    await capture.stop();
    expect(capture.store.get().status).toEqual(status(false, 1, true));
    // Starting is not offered while the stopped capture holds data.
    await capture.start();
    expect(backend.calls).toEqual(["status", "set true", "set false"]);

    backend.answerExport(async () => false);
    expect(await capture.exportReport()).toBeNull();
    expect(capture.store.get().status?.hasData).toBe(true);
    backend.answerExport(async () => true);
    expect((await capture.exportReport())?.message).toBe(SAVED);
    expect(capture.store.get().status).toEqual(status(false, 1, false));
    expect(seen).toEqual(["sync false 0", "sync true 1", "flush", "sync false 1", "sync false 1"]);
  });

  it("stops and exports in one step, or says that nothing was gathered", async () => {
    const backend = fakeBackend();
    const capture = createCaptureStore(backend.api);
    capture.applyEnabled(true);
    await flushed();
    await capture.start();
    expect(await capture.stopAndExport()).toEqual({ message: NO_DATA, tone: "info" });
    await capture.discard();
    await capture.start();
    backend.gather();
    backend.answerExport(async () => {
      expect(capture.store.get().operation).toBe("save");
      throw new Error("Could not save the performance report");
    });
    expect(await capture.stopAndExport()).toEqual({
      message: "Could not export performance report",
      detail: "Could not save the performance report",
      tone: "error",
    });
    expect(capture.store.get().status).toEqual(status(false, 2, true));
    expect(capture.store.get().operation).toBeNull();
  });

  it("drops an answer that arrives after the switch was turned off and on again", async () => {
    const backend = fakeBackend();
    const { probe, seen } = probeLog();
    const capture = createCaptureStore(backend.api, probe);
    capture.applyEnabled(true);
    await flushed();
    let release!: (saved: boolean) => void;
    await capture.start();
    backend.gather();
    backend.answerExport(() => new Promise((r) => (release = r)));
    const exporting = capture.exportReport();
    await flushed();
    capture.applyEnabled(false);
    expect(capture.store.get()).toEqual({ enabled: false, status: null, operation: null, feedback: null });
    expect(seen.at(-1)).toBe("sync false 1");
    capture.applyEnabled(true);
    release(true);
    expect(await exporting).toBeNull();
    await flushed();
    // The fresh load is what counts, not the late answer.
    expect(capture.store.get().status).toEqual(status(true, 1, true));
    expect(capture.store.get().feedback).toBeNull();
  });

  it("copies the live connection only for the recording it was asked for", async () => {
    const backend = fakeBackend();
    const capture = createCaptureStore(backend.api);
    capture.applyEnabled(true);
    await flushed();
    expect(await capture.copyConnection()).toBeNull();
    await capture.start();
    expect((await capture.copyConnection())?.message).toBe("Live connection command copied");
    backend.api.performanceCopyLiveConnection = async () => false;
    expect((await capture.copyConnection())?.message).toBe(UNAVAILABLE);
    backend.api.performanceCopyLiveConnection = async () => {
      throw new Error("The desktop clipboard is unavailable");
    };
    expect(await capture.copyConnection()).toEqual({
      message: "Could not copy the live connection",
      detail: "The desktop clipboard is unavailable",
      tone: "error",
    });
    expect(backend.calls.filter((c) => c.startsWith("copy"))).toEqual(["copy 1"]);
  });
});

describe("performance capture in the status bar", () => {
  it("offers the next step of the capture and tells its result", async () => {
    const backend = fakeBackend();
    const capture = createCaptureStore(backend.api);
    const { container } = render(<PerformanceStatusBar capture={capture} />);
    expect(container.textContent).toBe("");
    capture.applyEnabled(true);
    await vi.waitFor(() => screen.getByRole("button", { name: "Start recording" }));
    expect(screen.queryByText("Recording")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await vi.waitFor(() => screen.getByRole("button", { name: "Stop and export" }));
    expect(screen.getByText("Recording")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Discard capture" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Stop and export" }));
    await vi.waitFor(() => expect(toastStore.get().map((t) => t.title)).toEqual([NO_DATA]));
    screen.getByRole("button", { name: "Start recording" });

    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await vi.waitFor(() => screen.getByRole("button", { name: "Stop and export" }));
    backend.gather();
    await capture.stop();
    await vi.waitFor(() => screen.getByRole("button", { name: "Export capture" }));
    const discard = screen.getByRole("button", { name: "Discard capture" });
    let release!: (saved: boolean) => void;
    backend.answerExport(() => new Promise((r) => (release = r)));
    fireEvent.click(screen.getByRole("button", { name: "Export capture" }));
    // Every button waits while an operation runs.
    await vi.waitFor(() => expect((discard as HTMLButtonElement).disabled).toBe(true));
    release(true);
    await vi.waitFor(() => expect(toastStore.get().map((t) => t.title)).toContain(SAVED));
    await vi.waitFor(() => screen.getByRole("button", { name: "Start recording" }));

    capture.applyEnabled(false);
    await vi.waitFor(() => expect(container.textContent).toBe(""));
  });
});
