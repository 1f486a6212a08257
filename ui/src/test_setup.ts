// Tests run beside the whole build on CI; a page that answers within a
// second alone can need longer there, so waits for an element allow five.
// A file that tests logic without a page runs in Node's own environment
// ("@vitest-environment node" at its top), and none of this applies to it.
import { afterEach } from "vitest";

if (typeof document !== "undefined") {
  const { cleanup, configure } = await import("@testing-library/preact");
  const { runEffectsAfterPaint, runWaiting } = await import("./shell/effect_timing");
  configure({ asyncUtilTimeout: 5000 });

  // As in the page: effects run after the frame, and before the next input.
  runEffectsAfterPaint();
  // Each test's effects (and the cleanups its unmount leaves waiting) run while
  // its page still exists, not on a timer after the file's page is gone.
  afterEach(() => {
    cleanup();
    runWaiting();
  });
}
