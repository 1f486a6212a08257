// What the person types or pastes into a terminal, on its way to the backend.
// Each write is a job on the backend's pool, so two calls in flight may land
// in either order: one is sent at a time, with what was typed meanwhile. A
// long paste goes in slices, each only after the one before was taken, so
// nothing of it waits anywhere beyond what the program has room for.
import { errorText } from "../ipc/ipc-result";
import { showToast } from "../toasts/toasts";

/// The most UTF-16 code units one write carries: at most 192 KiB of UTF-8.
export const INPUT_SLICE = 65_536;

/// The first slice of `text`: at most `limit` code units, never half of a
/// surrogate pair.
export function firstSlice(text: string, limit = INPUT_SLICE): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  const end = last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit;
  return text.slice(0, end);
}

export interface InputSender {
  /// Queues `text` behind what waits, and starts sending when nothing is in flight.
  type(text: string): void;
}

/// Sends typed text with `write`, one call at a time and in slices. A write
/// that fails drops what waited behind it (the rest of that paste) and tells
/// `refused` why; text typed afterwards is sent again as usual.
export function createInputSender(
  write: (text: string) => Promise<unknown>,
  refused: (error: unknown) => void,
): InputSender {
  let typed = "";
  let sending = false;
  const send = async () => {
    sending = true;
    while (typed) {
      const slice = firstSlice(typed);
      typed = typed.slice(slice.length);
      try {
        await write(slice);
      } catch (e) {
        typed = "";
        refused(e);
      }
    }
    sending = false;
  };
  return {
    type(text) {
      typed += text;
      if (!sending) void send();
    },
  };
}

/// The notice of input that terminal `id` did not take; one at a time per terminal.
export function showInputRefused(id: string, error: unknown): void {
  showToast({ kind: "error", title: "Could not send your input to the terminal", description: errorText(error), key: `terminal-input-${id}` });
}
