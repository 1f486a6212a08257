import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PresetChoice } from "../agents/agent_catalog";
import { Menu } from "../components/Menu";
import type { TerminalPreset } from "../ipc/generated";
import { presetMenuItems } from "./preset_menu";

const preset = (id: string, label: string, kind: "shell" | "agent"): TerminalPreset => ({
  id, label, command: kind === "agent" ? id : null, yolo: null, harness: kind === "agent" ? (id as "claude") : null, kind,
});
const shell: PresetChoice = { preset: preset("shell", "Shell", "shell"), status: null, enabled: true };
const codex: PresetChoice = { preset: preset("codex", "Codex", "agent"), status: "Active", enabled: true };
const claude: PresetChoice = { preset: preset("claude", "Claude Code", "agent"), status: "Detected", enabled: false };

afterEach(cleanup);

function openMenu(choices: PresetChoice[]) {
  const start = vi.fn();
  const settings = vi.fn();
  render(<Menu label="New terminal" items={presetMenuItems(choices, start, settings)} />);
  fireEvent.click(screen.getByRole("button", { name: "New terminal" }));
  return { start, settings };
}

describe("the new-terminal menu", () => {
  it("shows why a detected agent cannot start and offers the way to turn it on", () => {
    const { settings } = openMenu([shell, codex, claude]);
    const off = screen.getByRole("menuitem", { name: /Claude Code/ }) as HTMLButtonElement;
    expect(off.disabled).toBe(true);
    // The reason is on screen, not only in a tooltip, and it describes the item.
    const reason = screen.getByText("Off. Turn it on in Settings › Agents & Team.");
    expect(off.getAttribute("aria-describedby")).toBe(reason.id);
    expect(off.title).toBe("");
    const way = screen.getByRole("menuitem", { name: "Open Agents & Team settings" }) as HTMLButtonElement;
    expect(way.disabled).toBe(false);
    fireEvent.click(way);
    expect(settings).toHaveBeenCalledOnce();
  });

  it("starts what is on and adds no settings item when every agent is on", () => {
    const { start } = openMenu([shell, codex]);
    expect(screen.getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Shell", "CodexActive"]);
    fireEvent.click(screen.getByRole("menuitem", { name: /Codex/ }));
    expect(start).toHaveBeenCalledWith(codex.preset);
  });
});
