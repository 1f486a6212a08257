// The bot drawer shows its sections only once each has had the first answer
// to what it reads: a section's size depends on what the bot holds, so one
// that fills in later would move everything under it, the pointer's target too.
import { createContext, useCallback, useContext, useLayoutEffect, useRef, useState, type ReactNode } from "react";

type Report = (reader: object, read: boolean) => void;

const FirstReads = createContext<Report | null>(null);

/// Tells the drawer around the calling section whether its first read has answered, well or not.
/// Outside a drawer it does nothing.
export function useFirstRead(read: boolean): void {
  const report = useContext(FirstReads);
  const reader = useRef({}).current;
  useLayoutEffect(() => report?.(reader, read), [report, reader, read]);
  // A section that goes away leaves nothing to wait for.
  useLayoutEffect(() => () => report?.(reader, true), [report, reader]);
}

/// The drawer's content, laid out but hidden (with a line saying it is read) until every section in it has read
/// once; from then on it shows, also while a section reads again.
export function DrawerReads({ children }: { children: ReactNode }) {
  const waiting = useRef(new Set<object>());
  const mounted = useRef(false);
  const [ready, setReady] = useState(false);
  const report = useCallback<Report>((reader, read) => {
    if (read) waiting.current.delete(reader);
    else waiting.current.add(reader);
    if (mounted.current && waiting.current.size === 0) setReady(true);
  }, []);
  // The sections' own effects ran first and said what they wait for.
  useLayoutEffect(() => {
    mounted.current = true;
    if (waiting.current.size === 0) setReady(true);
  }, []);
  return (
    <div className="drawer-reads" aria-busy={!ready}>
      {!ready && <p className="drawer-reading" role="status">Reading the bot's settings…</p>}
      <FirstReads.Provider value={report}>{children}</FirstReads.Provider>
    </div>
  );
}
