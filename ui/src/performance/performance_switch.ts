// The main window's capture code loads when the settings switch it follows is
// first on: with the switch off (the default) none of it runs at start.
import { settings } from "../settings/settings_store";

type CaptureModule = { watchPerformanceSwitch(): () => void };

/// Loads the capture store once `performance.enabled` is on in the settings,
/// and hands the following of the switch over to it.
export function watchPerformanceSwitchWhenOn(
  load: () => Promise<CaptureModule> = () => import("./performance_capture_store"),
): void {
  let asked = false;
  const check = () => {
    if (asked || settings.store.get().snapshot?.config.performance.enabled !== true) return;
    asked = true;
    stop();
    void load().then((m) => m.watchPerformanceSwitch(), () => undefined);
  };
  const stop = settings.store.subscribe(check);
  check();
}
