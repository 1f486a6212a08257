import { describe, expect, it } from "vitest";
import { PALETTES } from "../lib/themes";
import { createChunkFilter, parseChunk } from "./output";
import { applyTerminalEvent, summaries } from "./sessions";
import type { TerminalInfo } from "./terminal_api";
import { DEFAULT_FONT, xtermLook } from "./theme";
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
