// A channel's output on its way into the screen, paced by the screen: xterm.js
// drops what it is given (and throws) while more than 50 MB waits to be
// parsed, and a page that takes output faster than it draws gets there in a
// long flood. The channel asks for more only while less than the limit of
// what it handed over still waits; the backend holds the rest back.

/// Bytes handed to the screen and not yet parsed, past which the channel waits.
export const PACE_LIMIT = 1 << 20;

export interface PacedOutput {
  /// Hands bytes to the screen.
  write(bytes: Uint8Array): void;
  /// Resolves once less than the limit waits to be parsed.
  room(): Promise<void>;
}

/// `write` hands bytes to the screen and calls `parsed` once it has taken them in.
export function pacedOutput(write: (bytes: Uint8Array, parsed: () => void) => void, limit = PACE_LIMIT): PacedOutput {
  let waiting = 0;
  let wakers: (() => void)[] = [];
  return {
    write(bytes) {
      waiting += bytes.length;
      write(bytes, () => {
        waiting -= bytes.length;
        if (waiting >= limit || wakers.length === 0) return;
        const woken = wakers;
        wakers = [];
        for (const wake of woken) wake();
      });
    },
    room() {
      return waiting < limit ? Promise.resolve() : new Promise<void>((wake) => wakers.push(wake));
    },
  };
}
