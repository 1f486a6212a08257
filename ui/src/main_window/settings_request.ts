// A view below the frame asks for the settings on one of their sections; the
// frame, which owns the settings dialog, opens them there.
import { createStore } from "../lib/store";

/// The section name asked for (as `routeForRequest` reads it); null: none pending.
export const settingsRequest = createStore<string | null>(null);

export function requestSettings(section: string): void {
  settingsRequest.set(section);
}
