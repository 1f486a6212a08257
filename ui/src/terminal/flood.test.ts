import { afterEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/xterm";
import { openChannel } from "../shell/channel";
import { createScreenWriter } from "./output";

// One channel answer: a message of a 4-byte sequence number and `lines`.
function answer(lines: string): string {
  const text = new TextEncoder().encode(lines);
  const bytes = new Uint8Array(8 + text.length);
  new DataView(bytes.buffer).setUint32(0, text.length + 4, true);
  bytes.set(text, 8);
  let raw = "";
  for (let i = 0; i < bytes.length; i += 8192) raw += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return btoa(raw);
}

// A backend that answers every poll at once, `count` times, as one whose
// program prints far faster than the screen draws.
function installFloodingShell(data: string, count: number) {
  let batch = 0;
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      tarnShell: { postMessage: async () => ({ ok: true, json: "7" }) },
      tarnChannel: {
        postMessage: () => (batch < count ? Promise.resolve({ kind: "data", batch: batch++, data }) : new Promise(() => {})),
      },
    },
  };
}

afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe("the screen writer", () => {
  it("lets a flood larger than the screen's write buffer reach it whole", async () => {
    const lines = "0123456789abcdefghijklmnopqrstuvwxyz\r\n".repeat(7000);
    const count = 220; // about 58 MB, more than xterm.js holds unparsed
    installFloodingShell(answer(lines), count);
    const term = new Terminal({ cols: 80, rows: 24 });
    let parsed = 0;
    const writer = createScreenWriter((bytes, done) =>
      term.write(bytes, () => {
        parsed += bytes.length;
        done();
      }),
    );
    const channel = await openChannel((message) => writer.push(message.subarray(4)), undefined, () => writer.room());
    await vi.waitFor(() => expect(parsed).toBe(lines.length * count), { timeout: 30000, interval: 50 });
    channel.close();
    term.dispose();
  }, 60000);
});
