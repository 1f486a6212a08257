// The bot commands the Bots view calls, over the generated bindings, and the
// shapes the view reads their answers in.
import { commands } from "../ipc/generated";
import type * as Generated from "../ipc/generated";
import type { IpcError } from "../ipc/ipc-error";
import { unwrapIpc } from "../ipc/ipc-result";
import type { Result } from "../ipc/result";

export type Provider = "claude" | "chatgpt" | "grok";
export type {
  ApprovalMode,
  Author,
  BotDetail,
  BotProfile,
  BotSetup,
  BotSummary,
  BotTurnsChanged,
  DeleteImpact,
  FileImage,
  ImpactMember,
  NewBot,
  ThreadSummary,
} from "../ipc/generated";

/// An image card of a message, as the store keeps it.
export interface ChatImage {
  id: string;
  name: string;
  width: number;
  height: number;
  provider: string;
}

/// A message with its image card and access request read in the shapes the view shows.
export type ChatMessage = Omit<Generated.ChatMessage, "request" | "image"> & {
  request?: { afterReply?: string | null } & Record<string, unknown>;
  image?: ChatImage;
};

/// One window of a conversation, oldest message first.
export type ConversationPage = Omit<Generated.ConversationPage, "messages" | "pendingRequests"> & {
  messages: ChatMessage[];
  pendingRequests: ChatMessage[];
};

export type ChatMessageAdded = Omit<Generated.ChatMessageAdded, "message"> & { message: ChatMessage };

export const COLORS = ["rose", "sky", "indigo", "violet", "amber", "green", "teal", "graphite"] as const;
export const PROVIDERS: { value: Provider; label: string }[] = [
  { value: "claude", label: "Claude" },
  { value: "chatgpt", label: "ChatGPT" },
  { value: "grok", label: "Grok" },
];

/// The conversation key of a bot thread, as the page commands and events carry it.
export function conversationKey(bot: string, thread: string): string {
  return `bot:${bot}:${thread}`;
}

// Each call answers its data, or throws an IpcRequestError with the backend's text.
const call = <T>(pending: Promise<Result<T, IpcError>>): Promise<T> => pending.then(unwrapIpc);

export const botsApi = {
  /// Every bot, by name.
  list: () => call(commands.botsList()),
  /// One bot's settings, instructions and folder.
  get: (id: string) => call(commands.botsGet(id)),
  /// Makes a bot from the form; answers it once its files are written.
  create: (bot: Generated.NewBot) => call(commands.botsCreate(bot)),
  /// Changes the display name and short description.
  updateProfile: (id: string, profile: Generated.BotProfile) => call(commands.botsUpdateProfile(id, profile)),
  /// Replaces the instructions.
  updateInstructions: (id: string, instructions: string) => call(commands.botsUpdateInstructions(id, instructions)),
  /// Changes the engine, model and team.
  updateSetup: (id: string, setup: Generated.BotSetup) => call(commands.botsUpdateSetup(id, setup)),
  approvalMode: (id: string) => call(commands.botsApprovalMode(id)),
  /// Answers the mode as stored after the write.
  setApprovalMode: (id: string, mode: Generated.ApprovalMode) => call(commands.botsSetApprovalMode(id, mode)),
  defaultProject: (id: string) => call(commands.botsDefaultProject(id)),
  setDefaultProject: (id: string, projectId: string | null) => call(commands.botsSetDefaultProject(id, projectId)),
  /// What deleting the bot would take with it; changes nothing.
  deleteImpact: (id: string) => call(commands.botsDeleteImpact(id)),
  /// Removes the bot with its conversations; refused while it answers.
  delete: (id: string) => call(commands.botsDelete(id)),
  /// The bot's threads, most recently active first; never empty.
  threads: (id: string) => call(commands.botsThreads(id)),
  threadCreate: (id: string) => call(commands.botsThreadCreate(id)),
  threadRename: (id: string, thread: string, title: string) => call(commands.botsThreadRename(id, thread, title)),
  threadDelete: (id: string, thread: string) => call(commands.botsThreadDelete(id, thread)),
  /// One window of a conversation: the newest without a cursor, older ones with `before`.
  conversationPage: (conversation: string, cursor: { before?: string; around?: string; after?: string }, limit: number) =>
    call(
      commands.botsConversationPage(conversation, cursor.before ?? null, cursor.around ?? null, cursor.after ?? null, limit),
    ) as Promise<ConversationPage>,
  /// The bytes of one image of the thread.
  readImage: (id: string, thread: string, image: string) => call(commands.botsReadImage(id, thread, image)),
  /// Writes one image of the thread where the person chooses; false when they cancel the dialog.
  saveImage: (id: string, thread: string, image: string) => call(commands.botsSaveImage(id, thread, image)),
};
