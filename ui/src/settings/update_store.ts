// The one update status of this window: loaded once, then replaced by every
// command answer and every "update-status-changed" event, whichever comes.
import { useEffect, useSyncExternalStore } from "react";
import { commands, events, type UpdateStatus } from "../ipc/generated";
import { errorText, unwrapIpc } from "../ipc/ipc-result";
import { requestSettings } from "../main_window/settings_request";
import { notify } from "../shell/window";
import { showToast, toastError } from "../toasts/toasts";
import { settings } from "./settings_store";

let status: UpdateStatus | null = null;
let listening = false;
// The version announced since this window started; in memory only.
let announced: string | null = null;
const listeners = new Set<() => void>();

function publish(next: UpdateStatus): void {
  status = next;
  for (const l of [...listeners]) l();
}

function listen(): void {
  if (listening) return;
  listening = true;
  events.updateStatusChanged.listen((event) => {
    publish(event.status);
    announce(event.status);
  }).catch(() => {
    listening = false;
  });
}

/// Tells of a newly found version once: a notice in the window and, while
/// the window is not in front, a system notification when the setting asks.
export function announce(next: UpdateStatus, inFront: () => boolean = windowInFront): void {
  const phase = next.phase;
  const snapshot = settings.store.get().snapshot;
  if (phase.kind !== "available" || phase.version === announced || !snapshot) return;
  announced = phase.version;
  const title = `Tarn ${phase.version} is available`;
  const body = "Install it from Settings > Updates.";
  showToast({ kind: "info", title, description: body, key: "update-available", kept: true,
    action: { label: "View", run: () => requestSettings("updates") } });
  if (snapshot.config.notifications.onUpdate && !inFront()) void notify(title, body).catch(() => undefined);
}

function windowInFront(): boolean {
  return document.hasFocus() && document.visibilityState === "visible";
}

async function run(title: string, call: () => Promise<UpdateStatus>): Promise<void> {
  try {
    publish(await call());
  } catch (e) {
    toastError(title, errorText(e));
  }
}

export const updateActions = {
  load: () => run("Could not read the update status", async () => unwrapIpc(await commands.getUpdateStatus())),
  check: () => run("Could not check for updates", async () => unwrapIpc(await commands.checkForUpdates())),
  install: () => run("Could not install the update", async () => unwrapIpc(await commands.installUpdate())),
  restart: async () => {
    try {
      await commands.restartToUpdate();
    } catch (e) {
      toastError("Could not restart Tarn", errorText(e));
    }
  },
};

function subscribe(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

/// At the window's start: the status, and the events from now on.
export function startUpdateStore(): void {
  listen();
  if (!status) void updateActions.load();
}

/// The current status; null until the first answer.
export function useUpdateStatus(): UpdateStatus | null {
  useEffect(startUpdateStore, []);
  return useSyncExternalStore(subscribe, () => status);
}

/// Forgets the status, for tests.
export function resetUpdateStore(): void {
  status = null;
  listening = false;
  announced = null;
  listeners.clear();
}
