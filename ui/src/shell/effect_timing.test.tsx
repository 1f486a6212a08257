import { render } from "preact";
import { useEffect, useState } from "react";
import { describe, expect, it } from "vitest";

// test_setup installs the page's effect timing.
function ResetOnMount({ log }: { log: string[] }) {
  const [picked, setPicked] = useState("none");
  useEffect(() => {
    log.push("effect");
    setPicked("none");
  }, [log]);
  return <button onClick={() => setPicked("clicked")}>{picked}</button>;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 150));

describe("effect timing", () => {
  it("runs a waiting effect before an input event, so the event's change stays", async () => {
    const host = document.createElement("div");
    document.body.append(host);
    const log: string[] = [];
    render(<ResetOnMount log={log} />, host);
    expect(log).toEqual([]);
    host.querySelector("button")!.click();
    await settle();
    expect(log).toEqual(["effect"]);
    expect(host.textContent).toBe("clicked");
    render(null, host);
    host.remove();
  });

  it("runs effects without any input too", async () => {
    const host = document.createElement("div");
    const log: string[] = [];
    render(<ResetOnMount log={log} />, host);
    await settle();
    expect(log).toEqual(["effect"]);
    render(null, host);
  });
});
