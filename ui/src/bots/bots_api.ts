// The bot commands the Bots view calls, typed, each answering its data or
// throwing an IpcRequestError with the backend's English text.
import { invoke } from "../ipc/bridge";
import type { IpcError } from "../ipc/ipc-error";
import { unwrapIpc } from "../ipc/ipc-result";
import { wrapResult } from "../ipc/result";

export type Provider = "claude" | "chatgpt" | "grok";
export type ApprovalMode = "ask" | "autonomous";
export type Author = "user" | "bot" | "error";

/// A bot as the list shows it; `id` is its folder name.
export interface BotSummary {
  id: string;
  name: string;
  color: string;
  provider: string;
  model: string | null;
  team: string | null;
}

/// A bot as its page and drawer show it.
export interface BotDetail {
  id: string;
  name: string;
  title: string | null;
  color: string;
  provider: string;
  model: string | null;
  instructions: string;
  folder: string;
  team: string | null;
}

/// The form that creates a bot.
export interface NewBot {
  name: string;
  color: string;
  provider: string;
  model?: string | null;
  instructions: string;
  team?: string | null;
}

export interface BotProfile {
  name: string;
  title?: string | null;
}

export interface BotSetup {
  provider: string;
  model?: string | null;
  team?: string | null;
}

export interface ImpactMember {
  role: string;
  under: number;
}

/// What deleting a bot takes with it.
export interface DeleteImpact {
  members: ImpactMember[];
  runningWorkers: number;
}

export interface ThreadSummary {
  id: string;
  /// Empty when untitled.
  title: string;
  createdAt: number;
  updatedAt: number;
}

export interface ChatImage {
  id: string;
  name: string;
  width: number;
  height: number;
  provider: string;
}

export interface ChatMessage {
  id: string;
  author: Author;
  text: string;
  at: number;
  speaker: string | null;
  request?: { afterReply?: string | null } & Record<string, unknown>;
  image?: ChatImage;
  stopped?: boolean;
}

/// One window of a conversation, oldest message first.
export interface ConversationPage {
  messages: ChatMessage[];
  olderCursor: string | null;
  newerCursor: string | null;
  pendingRequests: ChatMessage[];
}

export interface FileImage {
  mime: string;
  data: string;
}

/// Payloads of the bot events the view listens to; `thread` is a conversation key.
export interface BotTurnsChanged {
  thread: string;
}
export interface ChatMessageAdded {
  thread: string;
  message: ChatMessage;
}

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

async function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return unwrapIpc(await wrapResult<T, IpcError | string>(invoke<T>(command, args)));
}

export const botsApi = {
  /// Every bot, by name.
  list: () => call<BotSummary[]>("bots_list"),
  /// One bot's settings, instructions and folder.
  get: (id: string) => call<BotDetail>("bots_get", { id }),
  /// Makes a bot from the form; answers it once its files are written.
  create: (bot: NewBot) => call<BotSummary>("bots_create", { bot }),
  /// Changes the display name and short description.
  updateProfile: (id: string, profile: BotProfile) => call<BotDetail>("bots_update_profile", { id, profile }),
  /// Replaces the instructions.
  updateInstructions: (id: string, instructions: string) =>
    call<BotDetail>("bots_update_instructions", { id, instructions }),
  /// Changes the engine, model and team.
  updateSetup: (id: string, setup: BotSetup) => call<BotDetail>("bots_update_setup", { id, setup }),
  approvalMode: (id: string) => call<ApprovalMode>("bots_approval_mode", { id }),
  /// Answers the mode as stored after the write.
  setApprovalMode: (id: string, mode: ApprovalMode) => call<ApprovalMode>("bots_set_approval_mode", { id, mode }),
  defaultProject: (id: string) => call<string | null>("bots_default_project", { id }),
  setDefaultProject: (id: string, projectId: string | null) =>
    call<null>("bots_set_default_project", { id, projectId }),
  /// What deleting the bot would take with it; changes nothing.
  deleteImpact: (id: string) => call<DeleteImpact>("bots_delete_impact", { id }),
  /// Removes the bot with its conversations; refused while it answers.
  delete: (id: string) => call<null>("bots_delete", { id }),
  /// The bot's threads, most recently active first; never empty.
  threads: (id: string) => call<ThreadSummary[]>("bots_threads", { id }),
  threadCreate: (id: string) => call<ThreadSummary>("bots_thread_create", { id }),
  threadRename: (id: string, thread: string, title: string) =>
    call<ThreadSummary>("bots_thread_rename", { id, thread, title }),
  threadDelete: (id: string, thread: string) => call<null>("bots_thread_delete", { id, thread }),
  /// One window of a conversation: the newest without a cursor, older ones with `before`.
  conversationPage: (conversation: string, cursor: { before?: string; around?: string; after?: string }, limit: number) =>
    call<ConversationPage>("bots_conversation_page", {
      conversation,
      before: cursor.before ?? null,
      around: cursor.around ?? null,
      after: cursor.after ?? null,
      limit,
    }),
  /// The bytes of one image of the thread.
  readImage: (id: string, thread: string, image: string) => call<FileImage>("bots_read_image", { id, thread, image }),
  /// Saves the image where the person picks; false when they cancelled.
  saveImage: (id: string, thread: string, image: string) => call<boolean>("bots_save_image", { id, thread, image }),
};
