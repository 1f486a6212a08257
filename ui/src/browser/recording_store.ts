// The recording panel's view of one tab: whether the person's steps are being
// recorded, the draft they became, whether the agent may read the tab, and
// the last save of the draft as a bot skill. Nothing is pushed by the
// backend: the panel reads the state again after each action and whenever
// the tab's holder or address changes.
import { commands, type BotSkill, type RecordingState } from "../ipc/generated";
import { errorText, unwrapIpc } from "../ipc/ipc-result";
import { createStore } from "../lib/store";

export type { BotSkill, RecordingState } from "../ipc/generated";

export const recordingCommands = {
  state: (page: number) => commands.browserPageRecordingState(page).then(unwrapIpc),
  start: (page: number) => commands.browserPageRecordingStart(page).then(unwrapIpc),
  stop: (page: number) => commands.browserPageRecordingStop(page).then(unwrapIpc),
  discard: (page: number) => commands.browserPageRecordingDiscard(page).then(unwrapIpc),
  share: (page: number) => commands.browserPageShare(page).then(unwrapIpc),
  saveSkill: (page: number, bot: string | null, name: string, description: string, body: string) =>
    commands.browserPageRecordingSaveSkill(page, bot, name, description, body).then(unwrapIpc),
};

export interface SavedSkill {
  bot: string;
  name: string;
  skills: BotSkill[];
}

export interface RecordingStoreState {
  /// The tab the rest describes.
  page: number | null;
  recording: RecordingState | null;
  /// An action on the tab runs.
  busy: boolean;
  /// The message of the last failed action.
  error: string | null;
  /// The last skill saved from this tab's draft.
  saved: SavedSkill | null;
}

export const initialRecordingState = (): RecordingStoreState => ({
  page: null, recording: null, busy: false, error: null, saved: null,
});

export const recordingStore = createStore<RecordingStoreState>(initialRecordingState());

/// Reads the tab's recording state; a tab that is gone reads as nothing.
export async function loadRecording(page: number): Promise<void> {
  if (recordingStore.get().page !== page) recordingStore.set({ ...initialRecordingState(), page });
  try {
    const recording = await recordingCommands.state(page);
    recordingStore.set((s) => (s.page === page ? { ...s, recording } : s));
  } catch (e) {
    recordingStore.set((s) => (s.page === page ? { ...s, recording: null, error: errorText(e) } : s));
  }
}

async function act(page: number, action: () => Promise<unknown>): Promise<boolean> {
  if (recordingStore.get().busy) return false;
  recordingStore.set((s) => ({ ...s, busy: true, error: null }));
  let failure: string | null = null;
  try {
    await action();
  } catch (e) {
    failure = errorText(e);
  }
  // The tab is read again before the panel takes another action, and the action's failure stays on show.
  await loadRecording(page);
  recordingStore.set((s) => (s.page === page ? { ...s, busy: false, error: failure ?? s.error } : { ...s, busy: false }));
  return failure === null;
}

/// How long the last clicks' elements may take to be named after a stop.
const kClickNamingMs = 4500;

export const startRecording = (page: number) => act(page, () => recordingCommands.start(page));
export async function stopRecording(page: number): Promise<boolean> {
  const ok = await act(page, () => recordingCommands.stop(page));
  // A click just before the stop is named into the draft a moment later.
  if (ok) setTimeout(() => { if (recordingStore.get().page === page) void loadRecording(page); }, kClickNamingMs);
  return ok;
}
export const sharePage = (page: number) => act(page, () => recordingCommands.share(page));
export const discardRecording = (page: number) =>
  act(page, async () => {
    await recordingCommands.discard(page);
    recordingStore.set((s) => ({ ...s, saved: null }));
  });

export interface SkillDraft {
  bot: string | null;
  name: string;
  description: string;
  body: string;
}

/// Saves the reviewed steps as a skill of the chosen bot, or of the tab's own.
export function saveSkill(page: number, draft: SkillDraft): Promise<boolean> {
  return act(page, async () => {
    const skills = await recordingCommands.saveSkill(page, draft.bot, draft.name, draft.description, draft.body);
    const bot = draft.bot ?? recordingStore.get().recording?.bot ?? "";
    recordingStore.set((s) => ({ ...s, saved: { bot, name: draft.name, skills } }));
  });
}
