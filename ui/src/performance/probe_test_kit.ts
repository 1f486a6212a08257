// For tests of the busy views: a capture that records while a test runs, and
// the marks its probe sent, read from the calls the test's backend kept.
import type { UiObservationInput } from "../ipc/generated";
import { uiProbe } from "./performance_probe";

/// Starts a capture of `generation`; a new one gives a fresh probe, whose
/// half-second limit per kind hides nothing an earlier step marked.
export function recordCapture(generation: number): void {
  uiProbe.sync({ active: true, generation, hasData: false });
}

export function endCapture(): void {
  uiProbe.sync({ active: false, generation: 0, hasData: false });
}

/// Sends what the probe keeps, then answers every mark sent so far as
/// "{generation} {kind}" (frame figures left out).
export async function sentMarks(sent: () => Array<Record<string, unknown>>): Promise<string[]> {
  await uiProbe.flush();
  return sent().flatMap((call) =>
    (call.observations as UiObservationInput[]).filter((o) => o.durationMs === 0).map((o) => `${call.generation} ${o.kind}`));
}
