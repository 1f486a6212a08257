// Handlers of typed events for views that mount later (terminals, browser,
// bots); a view registers its handler here under the event's name, and the
// main window hands each event to it. On its own so views need not import
// the window.
export const eventHandlers: Record<string, ((payload: unknown) => void) | undefined> = {};
