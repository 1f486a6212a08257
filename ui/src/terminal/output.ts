// Output chunks of a terminal's channel: a 4-byte little-endian sequence
// number, then the bytes. The attach snapshot already holds every chunk up to
// its `lastSeq`, so those are dropped.

export interface Chunk {
  seq: number;
  bytes: Uint8Array;
}

/// The chunk in one channel message; null for a message too short to carry one.
export function parseChunk(message: Uint8Array): Chunk | null {
  if (message.length < 4) return null;
  const view = new DataView(message.buffer, message.byteOffset, message.byteLength);
  return { seq: view.getUint32(0, true), bytes: message.subarray(4) };
}

/// Holds chunks until the snapshot arrives, then passes on only the newer ones.
export function createChunkFilter(write: (bytes: Uint8Array) => void) {
  let lastSeq: number | null = null;
  let held: Chunk[] = [];
  return {
    /// A message from the channel.
    message(message: Uint8Array): void {
      const chunk = parseChunk(message);
      if (!chunk) return;
      if (lastSeq === null) held.push(chunk);
      else if (chunk.seq > lastSeq) write(chunk.bytes);
    },
    /// The snapshot's `lastSeq`: chunks it covers are dropped, later ones written.
    snapshot(seq: number): void {
      lastSeq = seq;
      for (const chunk of held) if (chunk.seq > seq) write(chunk.bytes);
      held = [];
    },
  };
}

/// Bytes the screen is handed at most in one write.
export const PIECE_LIMIT = 256 * 1024;
/// Bytes that may wait for the screen before the channel asks for no more.
export const BACKLOG_ROOM = 1024 * 1024;

/// Feeds a screen one piece at a time: chunks that arrive while it parses the
/// last piece wait and go out merged, so a flood reaches the parser in few
/// large writes, and how much waits is known for the channel to hold back.
export function createScreenWriter(write: (bytes: Uint8Array, parsed: () => void) => void) {
  let queued: Uint8Array[] = [];
  let waiting = 0;
  let writing = false;
  let stopped = false;
  let roomWaiters: (() => void)[] = [];
  const wakeRoomWaiters = () => {
    const woken = roomWaiters;
    roomWaiters = [];
    for (const wake of woken) wake();
  };
  const next = () => {
    writing = false;
    if (stopped || waiting === 0) {
      wakeRoomWaiters();
      return;
    }
    let take = 0;
    let size = 0;
    while (take < queued.length && (take === 0 || size + queued[take].length <= PIECE_LIMIT)) {
      size += queued[take].length;
      take += 1;
    }
    const parts = queued.slice(0, take);
    queued = queued.slice(take);
    waiting -= size;
    let piece = parts[0];
    if (parts.length > 1) {
      piece = new Uint8Array(size);
      let at = 0;
      for (const part of parts) {
        piece.set(part, at);
        at += part.length;
      }
    }
    if (waiting < BACKLOG_ROOM) wakeRoomWaiters();
    writing = true;
    write(piece, next);
  };
  return {
    /// Queues bytes for the screen.
    push(bytes: Uint8Array): void {
      if (stopped || bytes.length === 0) return;
      queued.push(bytes);
      waiting += bytes.length;
      if (!writing) next();
    },
    /// Nothing while fewer than BACKLOG_ROOM bytes wait, else a promise that
    /// settles once they do (or the writer stops).
    room(): Promise<void> | undefined {
      if (stopped || waiting < BACKLOG_ROOM) return undefined;
      return new Promise<void>((wake) => roomWaiters.push(wake));
    },
    /// Drops what waits; nothing more is written.
    stop(): void {
      stopped = true;
      queued = [];
      waiting = 0;
      wakeRoomWaiters();
    },
  };
}
