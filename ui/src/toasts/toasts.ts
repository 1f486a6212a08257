// Notices shown at the bottom right. A toast with a `key` replaces the
// previous one with the same key (one "saved" notice at a time).
import { createStore } from "../lib/store";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  kind: "info" | "error";
  title: string;
  description?: string;
  action?: ToastAction;
  key?: string;
  /// Stays until it is dismissed.
  kept?: boolean;
}

export const toastStore = createStore<Toast[]>([]);
let nextId = 1;
const DISMISS_MS = 6000;

export function showToast(t: Omit<Toast, "id">): number {
  const id = nextId++;
  toastStore.set((list) => [...list.filter((x) => !t.key || x.key !== t.key), { ...t, id }]);
  if (!t.kept && typeof window !== "undefined") window.setTimeout(() => dismissToast(id), DISMISS_MS);
  return id;
}

export function toastError(title: string, description?: string): number {
  return showToast({ kind: "error", title, description });
}

export function toastInfo(title: string, description?: string): number {
  return showToast({ kind: "info", title, description });
}

export function dismissToast(id: number): void {
  toastStore.set((list) => (list.some((t) => t.id === id) ? list.filter((t) => t.id !== id) : list));
}
