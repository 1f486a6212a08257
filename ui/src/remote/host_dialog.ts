// Which dialog of the Remote view is open; the frame shows it, so it stays
// open while the side panel is hidden.
import type { RemoteHost } from "../ipc/generated";
import { createStore } from "../lib/store";

export type HostDialog =
  | { kind: "add" }
  | { kind: "prepare"; host: RemoteHost }
  | { kind: "edit"; host: RemoteHost }
  | { kind: "remove"; host: RemoteHost }
  | { kind: "icon"; host: RemoteHost };

export const hostDialog = createStore<HostDialog | null>(null);
