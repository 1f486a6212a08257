// The drawer's own rule, with sections of the test's making: it shows once no
// section still in it waits for its first answer.
import { cleanup, render } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { DrawerReads, useFirstRead } from "./drawer_reads";

type Fate = "reading" | "read" | "removed";

function Section({ read }: { read: boolean }) {
  useFirstRead(read);
  return <section />;
}

// One section has read; the other is still reading, has read, or is gone.
function Drawer({ late }: { late: Fate }) {
  return (
    <DrawerReads>
      <Section read />
      {late !== "removed" && <Section read={late === "read"} />}
    </DrawerReads>
  );
}

afterEach(cleanup);

describe("the drawer, once its other sections have read", () => {
  it.each<[string, Fate, string]>([
    ["still reads", "reading", "true"],
    ["answers", "read", "false"],
    ["is removed before its first answer", "removed", "false"],
  ])("when its last section %s", (_name, late, busy) => {
    const { container, rerender } = render(<Drawer late="reading" />);
    const reads = container.querySelector(".drawer-reads")!;
    expect(reads.getAttribute("aria-busy")).toBe("true");
    rerender(<Drawer late={late} />);
    expect(reads.getAttribute("aria-busy")).toBe(busy);
  });
});
