// The new-terminal menu's items: what can start here, and the agents found on
// this computer that are off, each saying how to turn it on.
import { Bot, Settings, SquareTerminal } from "lucide-react";
import type { PresetChoice } from "../agents/agent_catalog";
import type { MenuItem } from "../components/Menu";
import type { TerminalPreset } from "../ipc/generated";

export const AGENT_OFF_NOTE = "Off. Turn it on in Settings › Agents & Team.";
export const AGENT_SETTINGS_ITEM = "Open Agents & Team settings";

export function presetMenuItems(
  choices: PresetChoice[],
  start: (preset: TerminalPreset) => void,
  openAgentSettings: () => void,
): MenuItem[] {
  const items: MenuItem[] = choices.map((c) => ({
    label: c.preset.label,
    icon: c.preset.kind === "agent" ? Bot : SquareTerminal,
    detail: c.status ?? undefined,
    disabled: !c.enabled,
    // Shown under the item: a disabled item takes no focus, so a tooltip would reach no keyboard.
    note: c.enabled ? undefined : AGENT_OFF_NOTE,
    onSelect: () => start(c.preset),
  }));
  if (choices.some((c) => !c.enabled)) items.push({ label: AGENT_SETTINGS_ITEM, icon: Settings, onSelect: openAgentSettings });
  return items;
}
