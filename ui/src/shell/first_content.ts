// The start-up measurement's mark: the first frame that shows the window's
// content, not the empty page drawn before its first loads have answered.
import { useLayoutEffect } from "react";

let pending: (() => void) | null = null;

/// Arms `mark` to run once, when a window root first shows its content.
export function onFirstContent(mark: () => void): void {
  pending = mark;
}

/// Runs the armed mark once `shown` holds after a commit.
export function useFirstContent(shown: boolean): void {
  useLayoutEffect(() => {
    if (!shown || !pending) return;
    const mark = pending;
    pending = null;
    mark();
  }, [shown]);
}
