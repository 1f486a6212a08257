// The window's one Bots view state and its channels, fed by the bot events
// the main window hands on; a channel's events carry its "channel:" key.
import { eventHandlers } from "../main_window/event_handlers";
import { act } from "./act";
import type { BotActivityChanged, BotReplyDelta, BotTurnsChanged, ChatMessageAdded } from "./bots_api";
import { createBotsStore } from "./bots_store";
import { channelOfKey, type ChannelStatus } from "./channels_api";
import { createChannelsStore } from "./channels_store";
import { setLoadedBots } from "./loaded";

export const bots = createBotsStore();
export const channels = createChannelsStore();
setLoadedBots(bots);

eventHandlers["bot-turns-changed"] = (payload) => {
  act("Could not load the conversation", () => bots.onTurnsChanged((payload as BotTurnsChanged).thread));
};
eventHandlers["chat-message-added"] = (payload) => {
  const event = payload as ChatMessageAdded;
  if (channelOfKey(event.thread)) channels.onMessageAdded(event);
  else bots.onMessageAdded(event);
};
eventHandlers["bot-reply-delta"] = (payload) => {
  const event = payload as BotReplyDelta;
  if (channelOfKey(event.thread)) channels.onReplyDelta(event);
  else bots.onReplyDelta(event);
};
eventHandlers["bot-activity-changed"] = (payload) => {
  const key = (payload as BotActivityChanged).thread;
  const read = channelOfKey(key) ? channels.onActivityChanged(key) : bots.onActivityChanged(key);
  void read.catch(() => undefined);
};
eventHandlers["channel-status"] = (payload) => channels.onStatus(payload as ChannelStatus);
