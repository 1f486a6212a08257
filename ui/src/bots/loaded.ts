// The window's bots instance once the Bots code has loaded (the Bots view
// loads it): the frame's shortcuts read it without loading that code at start.
import type { createBotsStore } from "./bots_store";

export type Bots = ReturnType<typeof createBotsStore>;

let loaded: Bots | null = null;

/// The bots instance, or null while nothing has loaded the Bots code.
export function loadedBots(): Bots | null {
  return loaded;
}

/// Called once by the instance module as it loads.
export function setLoadedBots(bots: Bots): void {
  loaded = bots;
}
