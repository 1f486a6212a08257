// @vitest-environment node
// The capture code is loaded once the switch is on, and then follows it itself.
import { beforeEach, describe, expect, it } from "vitest";
import { defaults, snapshotOf } from "../settings/fixtures";
import { settings } from "../settings/settings_store";
import { watchPerformanceSwitchWhenOn } from "./performance_switch";

function withSwitch(enabled: boolean) {
  const config = defaults();
  config.performance.enabled = enabled;
  settings.store.set({ snapshot: snapshotOf(config), loadError: null });
}

describe("the performance switch at start", () => {
  beforeEach(() => settings.store.set({ snapshot: null, loadError: null }));

  it("loads nothing while the switch is off, and the capture code once when it turns on", async () => {
    let loads = 0;
    let watching = 0;
    watchPerformanceSwitchWhenOn(async () => {
      loads += 1;
      return { watchPerformanceSwitch: () => { watching += 1; return () => undefined; } };
    });
    withSwitch(false);
    withSwitch(false);
    expect(loads).toBe(0);

    withSwitch(true);
    withSwitch(false);
    withSwitch(true);
    await Promise.resolve();
    await Promise.resolve();
    expect([loads, watching]).toEqual([1, 1]);
  });

  it("loads at once when the settings already have the switch on", async () => {
    withSwitch(true);
    let loads = 0;
    watchPerformanceSwitchWhenOn(async () => {
      loads += 1;
      return { watchPerformanceSwitch: () => () => undefined };
    });
    expect(loads).toBe(1);
  });
});
