// Tests run beside the whole build on CI; a page that answers within a
// second alone can need longer there, so waits for an element allow five.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 5000 });
