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
