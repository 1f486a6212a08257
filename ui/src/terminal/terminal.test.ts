import { describe, expect, it } from "vitest";
import { IpcRequestError } from "../ipc/ipc-result";
import { PALETTES } from "../lib/themes";
import { toastStore } from "../toasts/toasts";
import { createInputSender, firstSlice, INPUT_SLICE, showInputRefused } from "./input";
import { BACKLOG_ROOM, createChunkFilter, createScreenWriter, parseChunk, PIECE_LIMIT } from "./output";
import { applyTerminalEvent, leftSince, startsAgent, summaries, tabLabel } from "./sessions";
import type { TerminalInfo } from "./terminal_api";
import type { TerminalConfig } from "../ipc/generated";
import { DEFAULT_FONT, xtermLook } from "./theme";
import { asksBeforeClosing, closableByShortcut, closesOnExit, justEnded } from "./tab_rules";
import { defaults } from "../settings/fixtures";

function message(seq: number, text: string): Uint8Array {
  const body = new TextEncoder().encode(text);
  const out = new Uint8Array(4 + body.length);
  new DataView(out.buffer).setUint32(0, seq, true);
  out.set(body, 4);
  return out;
}

const decode = (chunks: Uint8Array[]) => chunks.map((c) => new TextDecoder().decode(c));

describe("output chunks", () => {
  it("reads the little-endian sequence number before the bytes", () => {
    const chunk = parseChunk(message(0x01020304, "hi"));
    expect(chunk?.seq).toBe(0x01020304);
    expect(new TextDecoder().decode(chunk!.bytes)).toBe("hi");
    expect(parseChunk(new Uint8Array([1, 2, 3]))).toBeNull();
  });

  it("drops chunks the snapshot covers, in and after the attach window", () => {
    const written: Uint8Array[] = [];
    const filter = createChunkFilter((b) => written.push(b));
    filter.message(message(4, "old"));  // between channel registration and snapshot
    filter.message(message(5, "new"));
    expect(written).toHaveLength(0);
    filter.snapshot(4);
    filter.message(message(4, "again"));
    filter.message(message(6, "later"));
    expect(decode(written)).toEqual(["new", "later"]);
  });
});

describe("screen writer", () => {
  it("hands the screen one piece at a time, merging what waits, and holds the channel while far behind", async () => {
    const pieces: number[][] = [];
    const parsed: (() => void)[] = [];
    const writer = createScreenWriter((bytes, done) => {
      pieces.push([bytes.length, bytes[0], bytes[bytes.length - 1]]);
      parsed.push(done);
    });
    writer.push(new Uint8Array([1]));
    writer.push(new Uint8Array([2, 3]));
    writer.push(new Uint8Array([4]));
    expect(pieces).toEqual([[1, 1, 1]]);
    parsed.shift()!();
    expect(pieces).toEqual([[1, 1, 1], [3, 2, 4]]);
    expect(writer.room()).toBeUndefined();

    // A piece stays within the limit unless one chunk alone is larger.
    const quarter = PIECE_LIMIT / 4;
    for (let i = 0; i < 6; i++) writer.push(new Uint8Array(quarter).fill(10 + i));
    writer.push(new Uint8Array(BACKLOG_ROOM).fill(20));
    const held = writer.room();
    expect(held).toBeInstanceOf(Promise);
    let free = false;
    void held!.then(() => (free = true));
    parsed.shift()!();
    expect(pieces[2]).toEqual([PIECE_LIMIT, 10, 13]);
    parsed.shift()!();
    expect(pieces[3]).toEqual([quarter * 2, 14, 15]);
    await Promise.resolve();
    expect(free).toBe(false);
    parsed.shift()!();
    expect(pieces[4]).toEqual([BACKLOG_ROOM, 20, 20]);
    await Promise.resolve();
    expect(free).toBe(true);

    // Stopped, it drops what waits and writes nothing more.
    writer.push(new Uint8Array([30]));
    writer.stop();
    parsed.shift()!();
    writer.push(new Uint8Array([31]));
    expect(pieces).toHaveLength(5);
  });
});

const session = (over: Partial<TerminalInfo> = {}): TerminalInfo => ({
  id: "a", worktreePath: "/w", command: null, shell: "bash", running: true, hibernated: false, exitCode: null,
  startedAt: 1, harness: null, agentStatus: null, restorable: false, title: null, ...over,
});

describe("terminal events", () => {
  it("follows a session through the five events", () => {
    let list = applyTerminalEvent([], { name: "terminal-created", payload: { session: session() } });
    list = applyTerminalEvent(list, { name: "terminal-created", payload: { session: session() } });
    expect(list).toHaveLength(1);
    list = applyTerminalEvent(list, { name: "agent-status-changed", payload: { id: "a", harness: "claude", status: "needsYou" } });
    expect(summaries(list)[0]).toMatchObject({ harness: "claude", needsYou: true });
    list = applyTerminalEvent(list, { name: "terminal-title-changed", payload: { id: "a", title: "Fix the build" } });
    expect(list[0].title).toBe("Fix the build");
    list = applyTerminalEvent(list, { name: "terminal-exit", payload: { id: "a", exitCode: 3, reconnectable: false } });
    expect(list[0]).toMatchObject({ running: false, exitCode: 3, restorable: false, agentStatus: null });
    list = applyTerminalEvent(list, { name: "terminal-exit", payload: { id: "a", exitCode: null, reconnectable: true } });
    expect(list[0].restorable).toBe(true);
    expect(applyTerminalEvent(list, { name: "terminal-closed", payload: { id: "a" } })).toEqual([]);
  });

  it("names the tab by the shell once the agent it was started with went back to it", () => {
    let list = [session({ command: "claude --model opus", harness: "claude", agentStatus: "idle" })];
    list = applyTerminalEvent(list, { name: "terminal-title-changed", payload: { id: "a", title: "Fix the build" } });
    expect(tabLabel(list[0])).toBe("Fix the build");
    list = applyTerminalEvent(list, { name: "agent-status-changed", payload: { id: "a", harness: null, status: null } });
    expect(tabLabel(list[0])).toBe("bash");
    // Started again from that shell, it is the agent's tab again.
    list = applyTerminalEvent(list, { name: "agent-status-changed", payload: { id: "a", harness: "claude", status: "unknown" } });
    expect(tabLabel(list[0])).toBe("Fix the build");
    // An ended agent keeps its name; a command that runs no agent keeps its own.
    expect(tabLabel(session({ command: "claude", running: false }))).toBe("claude");
    expect(tabLabel(session({ command: "npm run dev" }))).toBe("npm run dev");
    expect(["claude", " /opt/bin/Codex -c x", "opencode.js", "OMP", "claude-code", ".claude", "env claude", ""].map(startsAgent))
      .toEqual([true, true, true, true, false, false, false, false]);
  });
});

describe("terminal look", () => {
  it("takes the colour scheme, the text scheme and the font from the settings", () => {
    const config = { ...defaults().terminal, colorScheme: "dracula" as const, textColorScheme: "nord" as const, fontFamily: "Iosevka", fontSize: 11 };
    const look = xtermLook(config);
    expect(look.theme.background).toBe(PALETTES.dracula.background);
    expect(look.theme.red).toBe(PALETTES.nord.red);
    expect(look.fontFamily).toBe(`Iosevka, ${DEFAULT_FONT}`);
    expect(look.fontSize).toBe(11);
    expect(xtermLook({ ...config, fontFamily: null }).fontFamily).toBe(DEFAULT_FONT);
  });
});

// A write the test answers when it likes, as the backend does once the
// program took the bytes.
function backend() {
  const calls: { text: string; accept: () => void; refuse: (e: unknown) => void }[] = [];
  let inFlight = 0;
  let most = 0;
  const write = (text: string) =>
    new Promise<void>((accept, refuse) => {
      most = Math.max(most, ++inFlight);
      const done = () => void inFlight--;
      calls.push({ text, accept: () => (done(), accept()), refuse: (e) => (done(), refuse(e)) });
    });
  return { calls, write, most: () => most };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("terminal input", () => {
  it("sends a long paste in slices, one at a time and in order, then what was typed meanwhile", async () => {
    const paste = "😀é".repeat(1_000_000); // 3 M code units; the pairs meet the slice edges
    const b = backend();
    const sender = createInputSender(b.write, () => expect.unreachable());
    sender.type(paste);
    sender.type("ls\r");
    let sent = "";
    for (let i = 0; i < 100 && b.calls.length > i; i++) {
      const call = b.calls[i];
      expect(call.text.length).toBeLessThanOrEqual(INPUT_SLICE);
      expect(call.text).not.toMatch(/[\uD800-\uDBFF]$/);
      sent += call.text;
      call.accept();
      await settle();
    }
    expect(sent).toBe(paste + "ls\r");
    expect(b.calls.length).toBeGreaterThan(40);
    expect(b.most()).toBe(1);
  });

  it("drops the rest of a refused paste, says why, and sends later typing", async () => {
    toastStore.set([]);
    const b = backend();
    const sender = createInputSender(b.write, (e) => showInputRefused("t1", e));
    sender.type("p".repeat(3 * INPUT_SLICE));
    b.calls[0].accept();
    await settle();
    b.calls[1].refuse(new IpcRequestError({ kind: "terminal", message: "terminal I/O failed: the terminal is not reading its input" }));
    await settle();
    expect(b.calls).toHaveLength(2);
    expect(toastStore.get()).toMatchObject([
      { kind: "error", title: "Could not send your input to the terminal", description: "terminal I/O failed: the terminal is not reading its input" },
    ]);
    sender.type("q");
    expect(b.calls.map((c) => c.text.length)).toEqual([INPUT_SLICE, INPUT_SLICE, 1]);
  });

  it("never cuts a surrogate pair", () => {
    expect(firstSlice("ab😀c", 3)).toBe("ab");
    expect(firstSlice("a😀c", 3)).toBe("a😀");
    expect(firstSlice("abc", 3)).toBe("abc");
  });
});

describe("tab rules of the terminal settings", () => {
  const tab = (id: string, running: boolean, harness: TerminalInfo["harness"] = null): TerminalInfo => ({
    id, worktreePath: "/w", command: null, shell: "bash", running, hibernated: false, exitCode: running ? null : 0,
    startedAt: 0, harness, agentStatus: null, restorable: false, title: null,
  });
  const terminal = (change: Partial<TerminalConfig>): TerminalConfig => ({ ...defaults().terminal, ...change });

  it("closes on exit and asks before closing only when the settings say so", () => {
    expect(closesOnExit(terminal({}))).toBe(false);
    expect(closesOnExit(terminal({ closeOnExit: true }))).toBe(true);
    expect(closesOnExit(undefined)).toBe(false);
    const cases: [boolean, boolean, boolean][] = [
      // confirmClose, running, asks
      [false, true, false],
      [true, true, true],
      [true, false, false],
    ];
    for (const [confirmClose, running, asks] of cases) {
      expect(asksBeforeClosing(terminal({ confirmClose }), tab("a", running))).toBe(asks);
    }
  });

  it("lets the close shortcut take only a running agent's tab", () => {
    expect(closableByShortcut(tab("a", true, "claude"))).toBe(true);
    expect(closableByShortcut(tab("a", true))).toBe(false);
    expect(closableByShortcut(tab("a", false, "codex"))).toBe(false);
    expect(closableByShortcut(undefined)).toBe(false);
  });

  it("names the sessions that ended between two lists, not those that were over already, and those that left", () => {
    const before = [tab("a", true), tab("b", false), tab("c", true), tab("e", true)];
    const after = [tab("a", false), tab("b", false), tab("c", true), tab("d", false)];
    expect(justEnded(before, after)).toEqual(["a"]);
    expect(leftSince(before, after)).toEqual(["e"]);
    expect(leftSince(after, [])).toEqual(["a", "b", "c", "d"]);
  });
});
