// @vitest-environment node
import { describe, expect, it } from "vitest";
import { confirmQuit, onCloseRequested, quitDialogText, type CloseDeps } from "./close_flow";

function deps(sessions: number | Error, prepare: "ok" | "fail" = "ok") {
  const calls: string[] = [];
  const d: CloseDeps = {
    daemonSessions: async () => {
      calls.push("status");
      if (sessions instanceof Error) throw sessions;
      return sessions;
    },
    prepareQuit: async (keep) => {
      calls.push(`prepare:${keep}`);
      if (prepare === "fail") throw { kind: "internal", message: "no" };
    },
    destroyWindow: async () => {
      calls.push("destroy");
      throw new Error("destroy failures are ignored");
    },
  };
  return { d, calls };
}

describe("close request", () => {
  it("closes at once without sessions or when the count fails", async () => {
    for (const sessions of [0, new Error("Command pty_daemon_status not found")]) {
      const { d, calls } = deps(sessions);
      await expect(onCloseRequested(d)).resolves.toBeNull();
      expect(calls).toEqual(["status", "destroy"]);
    }
  });

  it("keeps the window and asks when sessions run", async () => {
    const { d, calls } = deps(2);
    await expect(onCloseRequested(d)).resolves.toBe(2);
    expect(calls).toEqual(["status"]);
  });

  it("ends or keeps sessions, and stays when prepare_quit fails", async () => {
    for (const keep of [false, true]) {
      const { d, calls } = deps(2);
      await expect(confirmQuit(d, keep)).resolves.toBe(true);
      expect(calls).toEqual([`prepare:${keep}`, "destroy"]);
    }
    const { d, calls } = deps(2, "fail");
    await expect(confirmQuit(d, true)).resolves.toBe(false);
    expect(calls).toEqual(["prepare:true"]);
  });

  it("words the dialog by count", () => {
    expect(quitDialogText(1)).toBe("One terminal is still running in the background.");
    expect(quitDialogText(2)).toBe("2 terminals are still running in the background.");
    expect(quitDialogText(10)).toBe("10 terminals are still running in the background.");
  });
});
