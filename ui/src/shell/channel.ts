// A streaming channel from the backend (terminal output). Each message is a
// 4-byte little-endian sequence number followed by the bytes. The page keeps
// a few polls outstanding while output flows and one while it is quiet, so an
// idle channel costs one empty answer every few minutes; answers carry merged
// messages as base64.
import { messageHandler, shellCall } from "./shell_call";

const OUTSTANDING = 3;

export interface Channel {
  id: number;
  /// The argument form commands take: "__CHANNEL__:" and the id.
  token: string;
  close(): void;
}

interface PollAnswer {
  kind: "data" | "idle" | "closed";
  batch: number;
  data: string;
}

function decodeBase64(text: string): Uint8Array {
  const fromBase64 = (Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array }).fromBase64;
  if (fromBase64) return fromBase64(text);
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

/// Splits one answer into its messages: each a 4-byte little-endian length, then the message.
export function splitBatch(bytes: Uint8Array): Uint8Array[] {
  const out: Uint8Array[] = [];
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 0; at + 4 <= bytes.length; ) {
    const length = view.getUint32(at, true);
    out.push(bytes.subarray(at + 4, at + 4 + length));
    at += 4 + length;
  }
  return out;
}

/// Opens a channel; `onMessage` gets every message in order until close.
/// `onEnded` is called once when the backend ends the channel (a page far
/// behind, for example), not after our own close. With `room`, each poll
/// first waits for it: the receiver's own pace.
export async function openChannel(
  onMessage: (message: Uint8Array) => void,
  onEnded?: () => void,
  room?: () => Promise<void>,
): Promise<Channel> {
  const id = await shellCall<number>("channel.open");
  const handler = messageHandler("tarnChannel");
  let open = true;
  let closedHere = false;
  let endedThere = false;
  let loops = OUTSTANDING;
  let next = 0;
  const early = new Map<number, Uint8Array>();
  // The extra polls rest here after an empty answer until data flows again.
  let resting: (() => void)[] = [];
  const wakeResting = () => {
    const woken = resting;
    resting = [];
    for (const wake of woken) wake();
  };

  const deliver = (batch: number, bytes: Uint8Array) => {
    early.set(batch, bytes);
    for (let ready = early.get(next); ready; ready = early.get(next)) {
      early.delete(next);
      next += 1;
      for (const message of splitBatch(ready)) onMessage(message);
    }
  };

  const pollLoop = async (extra: boolean) => {
    while (open && handler) {
      if (room) {
        await room();
        if (!open) break;
      }
      let answer: PollAnswer;
      try {
        answer = (await handler.postMessage({ channel: id })) as PollAnswer;
      } catch {
        break;
      }
      if (answer.kind === "closed") {
        endedThere = true;
        break;
      }
      if (answer.kind === "data") {
        wakeResting();
        deliver(answer.batch, decodeBase64(answer.data));
      } else if (extra) {
        await new Promise<void>((wake) => resting.push(wake));
      }
    }
    open = false;
    wakeResting();
    loops -= 1;
    if (loops === 0 && endedThere && !closedHere) onEnded?.();
  };
  for (let i = 0; i < OUTSTANDING; i++) void pollLoop(i > 0);

  return {
    id,
    token: `__CHANNEL__:${id}`,
    close() {
      closedHere = true;
      if (!open) return;
      open = false;
      wakeResting();
      void shellCall("channel.close", { channel: id }).catch(() => undefined);
    },
  };
}
