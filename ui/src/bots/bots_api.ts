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
  BotModelCatalog,
  BotProfile,
  BotSetup,
  BotSummary,
  BotTurnsChanged,
  DeleteImpact,
  FileImage,
  ImpactMember,
  ModelCatalogState,
  ModelOption,
  NewBot,
  ThreadSummary,
  ActivityKind,
  ActivityOutcome,
  ActivityRun,
  ActivitySnapshot,
  BotActivityChanged,
  BotReplyDelta,
  ImageUpload,
  Submitted,
  TurnState,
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
export type ChatMessage = Omit<Generated.ChatMessage, "image"> & {
  image?: ChatImage;
};

/// One window of a conversation, oldest message first.
export type ConversationPage = Omit<Generated.ConversationPage, "messages" | "pendingRequests"> & {
  messages: ChatMessage[];
  pendingRequests: ChatMessage[];
};

/// An unfinished turn, its question read as the view shows messages.
export type TurnRecord = Omit<Generated.TurnRecord, "question"> & { question: ChatMessage };

export type ChatMessageAdded = Omit<Generated.ChatMessageAdded, "message"> & { message: ChatMessage };

export const COLORS = ["rose", "sky", "indigo", "violet", "amber", "green", "teal", "graphite"] as const;
export const PROVIDERS: { value: Provider; label: string }[] = [
  { value: "claude", label: "Claude" },
  { value: "chatgpt", label: "ChatGPT" },
  { value: "grok", label: "Grok" },
];

/// A new turn id: a random version-4 UUID in its usual text form. Made from
/// getRandomValues, which unlike randomUUID needs no secure context.
export function newTurnId(): string {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/// Whether a thread is a trigger run's own ("auto-" and 32 lowercase hex digits), as the backend tells them.
export function isAutomaticThread(thread: string): boolean {
  return /^auto-[0-9a-f]{32}$/.test(thread);
}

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
  /// The provider's model catalogue as it is now; a state and its sentence when it has none.
  models: (provider: string) => call(commands.botsModels(provider)),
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
  /// Sends a message as turn `turn`: answered once the reply is written, or queued behind the running one.
  queueSend: (id: string, thread: string, turn: string, text: string) => call(commands.botsQueueSend(id, thread, turn, text)),
  /// Sends a message with one PNG attached; answers as `queueSend`.
  sendImage: (id: string, thread: string, turn: string, text: string, image: Generated.ImageUpload) =>
    call(commands.botsSendImage(id, thread, turn, text, image)),
  /// Stops `stopTurn` when it is the one being answered, then sends as `queueSend`.
  stopAndSend: (id: string, thread: string, stopTurn: string | null, turn: string, text: string) =>
    call(commands.botsStopAndSend(id, thread, stopTurn, turn, text)),
  /// Asks to stop whatever answer the thread is writing; answers whether a stop was asked.
  stop: (id: string, thread: string) => call(commands.botsStop(id, thread)),
  /// Asks to stop turn `turn` while it is the one answered; answers whether a stop was asked.
  stopTurn: (id: string, thread: string, turn: string) => call(commands.botsStopTurn(id, thread, turn)),
  /// Runs an interrupted turn again, in its place in the queue.
  retry: (id: string, thread: string, turn: string) => call(commands.botsRetry(id, thread, turn)),
  /// Answers the thread's queued messages; it first settles a turn an earlier run left answering.
  queueRun: (id: string, thread: string) => call(commands.botsQueueRun(id, thread)),
  /// Takes a waiting message out of the queue.
  queueCancel: (id: string, thread: string, turn: string) => call(commands.botsQueueCancel(id, thread, turn)),
  /// Takes every waiting message out of the queue at once; answers how many went.
  queueClear: (id: string, thread: string) => call(commands.botsQueueClear(id, thread)),
  /// The thread's unfinished turns, oldest first.
  turns: (id: string, thread: string) => call(commands.botsTurns(id, thread)) as Promise<TurnRecord[]>,
  /// The runs of a conversation changed after `after` (all when null).
  activity: (conversation: string, after: number | null) => call(commands.botsActivity(conversation, after, [])),
};
