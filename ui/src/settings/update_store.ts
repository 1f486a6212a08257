// The one update status of this window: loaded once, then replaced by every
// command answer and every "update-status-changed" event, whichever comes.
import { useEffect, useSyncExternalStore } from "react";
import { commands, events, type UpdateStatus } from "../ipc/generated";
import { errorText, unwrapIpc } from "../ipc/ipc-result";
import { toastError } from "../toasts/toasts";

let status: UpdateStatus | null = null;
let listening = false;
const listeners = new Set<() => void>();

function publish(next: UpdateStatus): void {
  status = next;
  for (const l of [...listeners]) l();
}

function listen(): void {
  if (listening) return;
  listening = true;
  events.updateStatusChanged.listen((event) => publish(event.status)).catch(() => {
    listening = false;
  });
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

/// The current status; null until the first answer.
export function useUpdateStatus(): UpdateStatus | null {
  useEffect(() => {
    listen();
    if (!status) void updateActions.load();
  }, []);
  return useSyncExternalStore(subscribe, () => status);
}

/// Forgets the status, for tests.
export function resetUpdateStore(): void {
  status = null;
  listening = false;
  listeners.clear();
}
