// @vitest-environment node
// The UI probe on a page of the test's making: its clock, timers, frames and
// visibility move only when the test says, and the backend keeps each call.
import { describe, expect, it } from "vitest";
import type { UiObservationInput } from "../ipc/generated";
import { Probe, type ProbeApi, type ProbeEnv } from "./performance_probe";

function fakePage() {
  let now = 1000;
  let visible = true;
  let nextId = 1;
  const timers = new Map<number, { at: number; run: () => void }>();
  const frames = new Map<number, (at: number) => void>();
  let visibility: () => void = () => undefined;
  const env: ProbeEnv = {
    now: () => now,
    timeOrigin: 1_700_000_000_000,
    setTimer: (run, ms) => (timers.set(nextId, { at: now + ms, run }), nextId++),
    clearTimer: (id) => void timers.delete(id),
    requestFrame: (run) => (frames.set(nextId, run), nextId++),
    cancelFrame: (id) => void frames.delete(id),
    visible: () => visible,
    watchVisibility: (changed) => ((visibility = changed), () => (visibility = () => undefined)),
  };
  const delays: number[] = [];
  const sent: UiObservationInput[][] = [];
  const api: ProbeApi = {
    uiDelay: async (_g, d) => void delays.push(d),
    uiObservations: async (_g, list) => void sent.push(list),
  };
  return {
    env,
    api,
    delays,
    sent,
    frames,
    timers,
    at: (t: number) => (now = t),
    /// Fires the due timer late by `late` ms.
    fireTimer(late: number) {
      const [id, timer] = [...timers][0];
      timers.delete(id);
      now = timer.at + late;
      timer.run();
    },
    frame(t: number) {
      now = t;
      const waiting = [...frames];
      frames.clear();
      for (const [, run] of waiting) run(t);
    },
    hide(hidden: boolean) {
      visible = !hidden;
      visibility();
    },
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("UI performance probe", () => {
  it("sends heartbeat delays from 50 ms on", () => {
    const page = fakePage();
    new Probe(3, page.api, page.env);
    page.fireTimer(40);
    page.fireTimer(50);
    expect(page.delays).toEqual([50]);
  });

  it("measures input to frame from the first of two key presses and keeps the largest gap", async () => {
    const page = fakePage();
    const probe = new Probe(3, page.api, page.env);
    page.at(2000);
    probe.input(1990);
    page.at(2100);
    probe.input(2090);
    page.frame(2140);
    page.frame(2200);
    page.frame(2300);
    await probe.flush();
    expect(page.sent).toEqual([
      [
        { kind: "frameGap", durationMs: 140, ageMs: 160 },
        { kind: "inputToFrame", durationMs: 150, ageMs: 160 },
      ],
    ]);
    // An epoch stamp is taken back to page time.
    probe.input(page.env.timeOrigin + 2250);
    page.frame(2310);
    await probe.flush();
    expect(page.sent[1]).toContainEqual({ kind: "inputToFrame", durationMs: 60, ageMs: 0 });
  });

  it("records one activity of a kind per 500 ms, each still extending the watch", async () => {
    const page = fakePage();
    const probe = new Probe(3, page.api, page.env);
    for (const t of [2000, 2200, 2400]) {
      page.at(t);
      probe.activity("teamPan");
    }
    page.frame(2450);
    page.frame(3300);
    expect(page.frames.size).toBe(1);
    page.frame(3500);
    expect(page.frames.size).toBe(0);
    await probe.flush();
    expect(page.sent[0].filter((o) => o.kind === "teamPan")).toEqual([{ kind: "teamPan", durationMs: 0, ageMs: 1500 }]);
  });

  it("watches nothing while hidden and drops its figures when stopped", async () => {
    const page = fakePage();
    const probe = new Probe(3, page.api, page.env);
    probe.activity("botStream");
    page.hide(true);
    expect(page.timers.size).toBe(0);
    expect(page.frames.size).toBe(0);
    probe.activity("teamPan");
    page.hide(false);
    expect(page.timers.size).toBe(1);
    probe.stop();
    await probe.flush();
    await settle();
    expect(page.sent).toEqual([]);
  });
});
