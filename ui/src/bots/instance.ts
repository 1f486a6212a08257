// The window's one Bots view state, fed by the bot events the main window hands on.
import { eventHandlers } from "../main_window/event_handlers";
import { act } from "./act";
import type { BotActivityChanged, BotReplyDelta, BotTurnsChanged, ChatMessageAdded } from "./bots_api";
import { createBotsStore } from "./bots_store";

export const bots = createBotsStore();

eventHandlers["bot-turns-changed"] = (payload) => {
  act("Could not load the conversation", () => bots.onTurnsChanged((payload as BotTurnsChanged).thread));
};
eventHandlers["chat-message-added"] = (payload) => bots.onMessageAdded(payload as ChatMessageAdded);
eventHandlers["bot-reply-delta"] = (payload) => bots.onReplyDelta(payload as BotReplyDelta);
eventHandlers["bot-activity-changed"] = (payload) => {
  void bots.onActivityChanged((payload as BotActivityChanged).thread).catch(() => undefined);
};
