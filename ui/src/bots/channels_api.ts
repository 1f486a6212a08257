// The channel commands and the Jev key commands, over the generated bindings.
import { commands } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";

export type { ChannelStatus, ChannelSummary, JevStatus, JevTest, NewChannel } from "../ipc/generated";

/// The conversation key of a channel, as the page commands and events carry it.
export const channelKey = (id: string) => `channel:${id}`;

/// The channel id of a conversation key, or null for a bot thread's.
export const channelOfKey = (key: string) => (key.startsWith("channel:") ? key.slice("channel:".length) : null);

// Each call answers its data, or throws an IpcRequestError with the backend's text.
export const channelsApi = {
  /// Every channel, by name.
  list: () => commands.channelsList().then(unwrapIpc),
  /// Makes a channel; the members keep the order given.
  create: (name: string, members: string[]) => commands.channelsCreate({ name, members }).then(unwrapIpc),
  /// Replaces the members and answers the channel as it now is.
  updateMembers: (id: string, members: string[]) => commands.channelsUpdateMembers(id, members).then(unwrapIpc),
  /// Removes the channel with its conversation; refused while it answers.
  delete: (id: string) => commands.channelsDelete(id).then(unwrapIpc),
  /// Sends the person's message; answers once every member chosen has answered, or the answer stopped.
  chat: (id: string, text: string) => commands.channelsChat(id, text).then(unwrapIpc),
  /// Asks again for a member's failed answer; answers as `chat` does.
  retry: (id: string, message: string) => commands.channelsRetry(id, message).then(unwrapIpc),
  /// Stops the answer being written and those still waiting; false when none runs.
  stop: (id: string) => commands.channelsStop(id).then(unwrapIpc),
};

export const jevApi = {
  /// Whether a key is saved; the key itself never comes back.
  status: () => commands.botsJevStatus().then(unwrapIpc),
  save: (key: string) => commands.botsJevSaveKey(key).then(unwrapIpc),
  clear: () => commands.botsJevClearKey().then(unwrapIpc),
  /// Asks Jev a fixed question with the saved key: whether it answered, how fast, or why not.
  test: () => commands.botsJevTest().then(unwrapIpc),
};
