// Tests run beside the whole build on CI; a page that answers within a
// second alone can need longer there, so waits for an element allow five.
import { cleanup, configure } from "@testing-library/preact";
import { afterEach } from "vitest";
import { runEffectsAfterPaint, runWaiting } from "./shell/effect_timing";

configure({ asyncUtilTimeout: 5000 });

// As in the page: effects run after the frame, and before the next input.
runEffectsAfterPaint();
// Each test's effects (and the cleanups its unmount leaves waiting) run while
// its page still exists, not on a timer after the file's page is gone.
afterEach(() => {
  cleanup();
  runWaiting();
});
