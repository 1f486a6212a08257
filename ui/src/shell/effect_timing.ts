// When effects run. As the views were written for: after the frame their
// render draws, so a screen is not held back by the work its effects start,
// but always before the next input event is handled, so a reset effect still
// waiting cannot undo a click made in between.
import { options } from "preact";

const INPUT_EVENTS = ["keydown", "keyup", "pointerdown", "mousedown", "click", "input", "focusin", "wheel"];

let waiting: (() => void) | null = null;

/// Runs the effects waiting for their frame now.
export function runWaiting(): void {
  const run = waiting;
  waiting = null;
  run?.();
}

export function runEffectsAfterPaint(): void {
  options.requestAnimationFrame = (run) => {
    waiting = run;
    // A hidden window draws no frames: the timer runs them then.
    const timer = setTimeout(runWaiting, 100);
    if (typeof requestAnimationFrame === "function") {
      requestAnimationFrame(() => {
        clearTimeout(timer);
        setTimeout(runWaiting);
      });
    }
  };
  for (const type of INPUT_EVENTS) window.addEventListener(type, runWaiting, true);
}
