// Tests run beside the whole build on CI; a page that answers within a
// second alone can need longer there, so waits for an element allow five.
import { configure } from "@testing-library/preact";
import { runEffectsAfterPaint } from "./shell/effect_timing";

configure({ asyncUtilTimeout: 5000 });

// As in the page: effects run after the frame, and before the next input.
runEffectsAfterPaint();
