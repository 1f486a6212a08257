// The pane's notice that output was dropped stays while the output it speaks
// of goes on, and another tab shown meanwhile, until the person closes it.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setInvoke } from "../ipc/invoke";
import { followDroppedOutput } from "./remote_link";
import { RemoteLinkBanner } from "./RemoteLinkBanner";

const wait = (ms: number) => act(async () => {
  await vi.advanceTimersByTimeAsync(ms);
});
const deliver = (name: string, payload: unknown) =>
  (window as unknown as { __tarnShell: { deliverEvent(n: string, p: string): void } }).__tarnShell.deliverEvent(
    name, JSON.stringify(payload));

beforeEach(() => {
  vi.useFakeTimers();
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { tarnShell: { postMessage: async () => ({ ok: true, json: "null" }) } },
  };
  setInvoke(async (...[command]) => {
    if (command === "remote_checkouts") return [{ id: "c1", hostId: "h1" }];
    if (command === "remote_hosts") return [{ id: "h1", label: "Box", status: "connected" }];
    throw new Error(`unexpected ${command}`);
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe("the dropped-output notice of an SSH terminal", () => {
  it("stays until the person closes it", async () => {
    followDroppedOutput();
    const shown = render(<RemoteLinkBanner worktreePath="tarn-ssh://c1" sessionId="t1" />);
    await wait(1000);
    expect(screen.queryByRole("status")).toBeNull();

    act(() => deliver("terminal-output-dropped", { id: "other", bytes: 5 }));
    act(() => deliver("terminal-output-dropped", { id: "t1", bytes: 1234567 }));
    const text = "1,234,567 bytes of older output were dropped on the way from Box; the terminal shows what the host kept.";
    expect(screen.getByRole("status").textContent).toBe(text);
    await wait(120_000);
    expect(screen.getByRole("status").textContent).toBe(text);

    // Another tab shown and this one again: the notice is still there.
    shown.unmount();
    render(<RemoteLinkBanner worktreePath="tarn-ssh://c1" sessionId="t1" />);
    await wait(1000);
    expect(screen.getByRole("status").textContent).toBe(text);

    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).toBeNull();
    await wait(5000);
    expect(screen.queryByRole("status")).toBeNull();
  });
});
