// The window's settings: the last snapshot, the first-load error, and the
// one queue through which field changes are saved in order.
import { commands, type AppConfig, type ConfigSnapshot } from "../ipc/generated";
import { errorText, unwrapped, type Unwrapped } from "../ipc/ipc-result";
import { createStore } from "../lib/store";

export interface SettingsState {
  snapshot: ConfigSnapshot | null;
  loadError: string | null;
}

export type ConfigChange = (config: AppConfig) => AppConfig;

export interface SaveOutcome {
  saved: boolean;
  before: AppConfig;
  after: AppConfig;
}

type Api = { [K in "getConfig" | "updateConfig"]: Unwrapped<(typeof commands)[K]> };

export function createSettingsStore(api: Api = unwrapped(commands, ["getConfig", "updateConfig"])) {
  const store = createStore<SettingsState>({ snapshot: null, loadError: null });
  let queue: Promise<unknown> = Promise.resolve();

  async function load(): Promise<void> {
    try {
      const snapshot = await api.getConfig();
      store.set({ snapshot, loadError: null });
    } catch (e) {
      store.set((s) => ({ ...s, loadError: errorText(e) }));
    }
  }

  /// Saves a whole record; the answer becomes the snapshot. Throws on refusal.
  async function save(config: AppConfig): Promise<ConfigSnapshot> {
    const snapshot = await api.updateConfig(config);
    store.set((s) => ({ ...s, snapshot }));
    return snapshot;
  }

  function apply(snapshot: ConfigSnapshot): void {
    store.set((s) => ({ ...s, snapshot }));
  }

  function config(): AppConfig {
    const s = store.get().snapshot;
    if (!s) throw new Error("the config is read before its first snapshot");
    return s.config;
  }

  /// Queues a change; it runs after the earlier ones, on the snapshot current then.
  function enqueue(change: ConfigChange): Promise<SaveOutcome> {
    const run = queue.then(async () => {
      const before = config();
      const after = change(structuredClone(before));
      if (JSON.stringify(after) === JSON.stringify(before)) return { saved: false, before, after };
      await save(after);
      return { saved: true, before, after };
    });
    queue = run.catch(() => undefined);
    return run;
  }

  /// Saves the record shown when the control was used with one member replaced.
  function saveDirect(shown: AppConfig, change: ConfigChange): Promise<ConfigSnapshot> {
    return save(change(structuredClone(shown)));
  }

  return { store, load, save, apply, config, enqueue, saveDirect };
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;

export const settings = createSettingsStore();

/// The text a field shows for a failed save: everything after the first ": ".
export function fieldErrorText(message: string): string {
  const i = message.indexOf(": ");
  return i < 0 ? message : message.slice(i + 2);
}

/// Dotted keys of the leaves that differ between two records.
export function changedLeaves(before: unknown, after: unknown, prefix = ""): string[] {
  const isObj = (v: unknown) => v !== null && typeof v === "object" && !Array.isArray(v);
  if (prefix === "agents.launchArguments" || !isObj(before) || !isObj(after)) {
    return JSON.stringify(before) === JSON.stringify(after) ? [] : [prefix];
  }
  const keys = new Set([...Object.keys(before as object), ...Object.keys(after as object)]);
  return [...keys].flatMap((k) =>
    changedLeaves((before as Record<string, unknown>)[k], (after as Record<string, unknown>)[k], prefix ? `${prefix}.${k}` : k),
  );
}

export function getPath(obj: unknown, dotted: string): unknown {
  return dotted.split(".").reduce<unknown>((o, k) => (o == null ? undefined : (o as Record<string, unknown>)[k]), obj);
}

export function setPath<T>(obj: T, dotted: string, value: unknown): T {
  const parts = dotted.split(".");
  let o = obj as Record<string, unknown>;
  for (const k of parts.slice(0, -1)) o = o[k] as Record<string, unknown>;
  o[parts[parts.length - 1]] = structuredClone(value);
  return obj;
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/// Undo of a saved change: puts back the changed members only when each still
/// holds the value the change gave it. Answers whether it could.
export async function undoChange(s: SettingsStore, outcome: SaveOutcome): Promise<boolean> {
  const keys = changedLeaves(outcome.before, outcome.after);
  let undone = false;
  await s.enqueue((current) => {
    if (!keys.every((k) => same(getPath(current, k), getPath(outcome.after, k)))) return current;
    undone = true;
    for (const k of keys) setPath(current, k, getPath(outcome.before, k));
    return current;
  });
  return undone;
}
