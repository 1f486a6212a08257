// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { TerminalInfo } from "../ipc/generated";
import { dismissNotStarted, forgetAgentStart, notStartedStore, shellRefused, watchAgentStart, WATCHED_BYTES } from "./agent_start";

function session(id: string, command: string | null, harness: TerminalInfo["harness"] = "claude"): TerminalInfo {
  return {
    id, worktreePath: "/repo", command, shell: "/bin/bash", running: true, hibernated: false, exitCode: null,
    startedAt: 0, harness, agentStatus: null, restorable: false, title: null,
  };
}

describe("shellRefused", () => {
  it("reads each shell's not-found line for the program, and nothing else", () => {
    const refused = [
      "bash: claude: command not found",
      "\x1b[0mroot@box:/repo# claude\r\nbash: claude: command not found\r\n",
      "zsh: command not found: claude",
      "sh: 1: claude: not found",
      "ksh: claude: not found",
      "fish: Unknown command: claude",
      "bash: /home/me/.local/bin/claude: No such file or directory",
      "zsh: no such file or directory: /opt/bin/claude",
      // dash writes its message on the prompt's line
      "# claude\r\n# /bin/sh: 1: claude: not found\r\n# ",
      "me@box:~$ bash: claude: command not found",
    ];
    for (const text of refused) expect(shellRefused(text, "claude"), text).toBe(true);
    const fine = [
      "root@box:/repo# claude --model opus",
      "bash: claudex: command not found",
      "bash: codex: command not found",
      "Claude said: the file was not found",
      "error: claude: command not found in the list of tools you gave",
      "# echo 'sh: 1: claude: not found' is what dash says",
      "# xsh: 1: claudex: not found",
    ];
    for (const text of fine) expect(shellRefused(text, "claude"), text).toBe(false);
    expect(shellRefused("bash: /x/claude: No such file or directory", "/x/claude")).toBe(true);
  });
});

describe("watchAgentStart", () => {
  it("tells once, from output that comes in pieces, until the person closes it", () => {
    const s = session("t1", "claude --model opus");
    const feed = watchAgentStart(s)!;
    feed("# claude --model opus\r\nbash: cla");
    expect(notStartedStore.get()["t1"]).toBeUndefined();
    feed(new TextEncoder().encode("ude: command not found\r\n# "));
    expect(notStartedStore.get()["t1"]).toBe(
      'Claude Code did not start: the terminal\'s shell could not run "claude". Check that it is installed and that ' +
      "its folder is on the PATH your login shell sets (for example in ~/.profile).");
    dismissNotStarted("t1");
    expect(notStartedStore.get()["t1"]).toBeUndefined();
    // Attached again, the same lines come back in the snapshot: not said twice.
    expect(watchAgentStart(s)).toBeNull();
  });

  it("keeps nothing by the id of a terminal that is gone, told or not", () => {
    for (const id of ["t5", "t6", "t7"]) {
      const feed = watchAgentStart(session(id, "claude"))!;
      if (id !== "t7") feed("bash: claude: command not found\r\n");
      if (id === "t6") dismissNotStarted(id);
      forgetAgentStart(id);
    }
    expect(notStartedStore.get()).not.toHaveProperty("t5");
    expect(notStartedStore.get()).not.toHaveProperty("t6");
    // No longer among those told: an attach under the id would be watched again.
    for (const id of ["t5", "t6", "t7"]) expect(watchAgentStart(session(id, "claude"))).not.toBeNull();
  });

  it("watches only agent terminals, and only their first output", () => {
    expect(watchAgentStart(session("t2", null, null))).toBeNull();
    expect(watchAgentStart(session("t3", "ls", null))).toBeNull();
    const feed = watchAgentStart(session("t4", "claude"))!;
    feed("x".repeat(WATCHED_BYTES));
    feed("\r\nbash: claude: command not found\r\n");
    expect(notStartedStore.get()["t4"]).toBeUndefined();
  });
});
