// The announcement of a found version: once per version, only once the
// settings are in, and a system notification only while the window is behind.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { UpdateStatus } from "../ipc/generated";
import { settingsRequest } from "../main_window/settings_request";
import { toastStore } from "../toasts/toasts";
import { defaults, snapshotOf } from "./fixtures";
import { settings } from "./settings_store";
import { announce, resetUpdateStore } from "./update_store";

const available = (version: string): UpdateStatus => ({
  currentVersion: "0.9.18", checkedAt: null, phase: { kind: "available", version, notes: null, date: null },
});
const shellCalls: string[] = [];
const toasts = () => toastStore.get().map((t) => [t.title, t.description, t.kept, t.action?.label]);

beforeEach(() => {
  resetUpdateStore();
  toastStore.set(() => []);
  shellCalls.length = 0;
  settings.store.set({ snapshot: null, loadError: null });
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { tarnShell: { postMessage: async (m: { op: string }) => {
      shellCalls.push(m.op);
      return { ok: true, json: m.op === "notification.is_permission_granted" ? "true" : "null" };
    } } },
  };
});
afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe("the update announcement", () => {
  it("tells a new version once, kept with a View action that opens Settings › Updates", () => {
    announce(available("1.0.0"), () => true);
    expect(toasts()).toEqual([]);  // the settings are not in yet

    settings.store.set({ snapshot: snapshotOf(defaults()), loadError: null });
    announce({ ...available("1.0.0"), phase: { kind: "upToDate" } }, () => true);
    announce(available("1.0.0"), () => true);
    announce(available("1.0.0"), () => true);
    expect(toasts()).toEqual([["Tarn 1.0.0 is available", "Install it from Settings > Updates.", true, "View"]]);
    toastStore.get()[0].action!.run();
    expect(settingsRequest.get()).toBe("updates");

    announce(available("1.0.1"), () => true);
    expect(toasts().map((t) => t[0])).toEqual(["Tarn 1.0.1 is available"]);  // the newer notice replaces the older
    expect(shellCalls).toEqual([]);  // the window was in front
  });

  it("sends a system notification while the window is behind, when the setting asks", async () => {
    const config = defaults();
    config.notifications.onUpdate = false;
    settings.store.set({ snapshot: snapshotOf(config), loadError: null });
    announce(available("1.0.0"), () => false);
    await Promise.resolve();
    expect(shellCalls).toEqual([]);

    config.notifications.onUpdate = true;
    settings.store.set({ snapshot: snapshotOf(config), loadError: null });
    announce(available("1.0.1"), () => false);
    await new Promise((done) => setTimeout(done, 0));
    expect(shellCalls).toContain("notification.notify");
  });
});
