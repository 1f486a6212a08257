// The bot commands of the Work tab: the work items a bot handed out and the
// workers it started.
import { commands } from "../ipc/generated";
import type { BotWorkItem, BotWorkStatus, WorkerRow } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";

export type { BotWorkItem, BotWorkReport, BotWorkStatus, WorkerRow } from "../ipc/generated";

export const workApi = {
  /// Every work item of the bot, or only those handed out from one conversation's session.
  work: (bot: string, origin: string | null = null): Promise<BotWorkItem[]> =>
    commands.botsWork(bot, origin).then(unwrapIpc),
  /// The workers the bot started, newest first.
  workers: (bot: string): Promise<WorkerRow[]> => commands.botsWorkers(bot).then(unwrapIpc),
};

export const WORK_STATUS_LABELS: Record<BotWorkStatus, string> = {
  queued: "Queued",
  waiting: "Waiting for dependencies",
  working: "In progress",
  needsYou: "Needs you",
  turnEnded: "Turn ended without a report",
  done: "Completed",
  failed: "Failed",
  stopped: "Stopped",
  disconnected: "Host disconnected",
  unknown: "Status unconfirmed",
};
