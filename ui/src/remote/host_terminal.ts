// The client rules of a host terminal pane: acknowledge what was drawn with
// at most one acknowledgement in flight, type in slices of at most 65,536
// bytes one call at a time, and say how the ssh transport ended.

export const MAX_INPUT_BYTES = 65536;

/// Splits `text` into pieces whose UTF-8 form is at most `limit` bytes, never inside a character.
export function inputSlices(text: string, limit = MAX_INPUT_BYTES): string[] {
  const slices: string[] = [];
  let current = "";
  let bytes = 0;
  for (const ch of text) {
    const size = new TextEncoder().encode(ch).length;
    if (bytes + size > limit && current) {
      slices.push(current);
      current = "";
      bytes = 0;
    }
    current += ch;
    bytes += size;
  }
  if (current) slices.push(current);
  return slices;
}

/// Sends the highest drawn sequence number, one acknowledgement at a time.
export function createAcker(send: (seq: number) => Promise<unknown>) {
  let drawn = 0;
  let sent = 0;
  let inFlight = false;
  const pump = () => {
    if (inFlight || drawn <= sent) return;
    const seq = drawn;
    inFlight = true;
    void send(seq).catch(() => undefined).finally(() => {
      sent = seq;
      inFlight = false;
      pump();
    });
  };
  return {
    drew(seq: number) {
      if (seq > drawn) drawn = seq;
      pump();
    },
  };
}

/// Sends typed text in slices, each after the one before has been answered.
export function createSliceSender(write: (text: string) => Promise<unknown>, refused: (e: unknown) => void) {
  let chain: Promise<void> = Promise.resolve();
  return {
    type(text: string) {
      for (const slice of inputSlices(text)) {
        chain = chain.then(() => write(slice).then(() => undefined, refused));
      }
    },
  };
}

/// The message for the end of a run; null for a normal end.
export function exitMessage(code: number | null, closedByUser: boolean): string | null {
  if (closedByUser || code === 0) return null;
  if (code === null) return "The SSH transport ended. Check the terminal output before reconnecting.";
  return `The SSH transport exited with code ${code}. Check the terminal output before reconnecting.`;
}
