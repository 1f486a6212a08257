// The agent catalogue store: which agents are on this computer and turned on
// (`agent_catalog`), and what a new terminal can start (`agent_presets`),
// loaded together for the new-terminal menu, Settings and "Fix with AI".
import { commands, type AgentEntry, type HarnessId, type TerminalPreset } from "../ipc/generated";
import { errorText, unwrapIpc } from "../ipc/ipc-result";
import { createStore } from "../lib/store";
import { badge } from "./agent_setup";

export type CatalogState =
  | { kind: "idle" | "loading"; entries: AgentEntry[]; presets: TerminalPreset[] }
  | { kind: "ready"; entries: AgentEntry[]; presets: TerminalPreset[] }
  | { kind: "failed"; error: string; entries: AgentEntry[]; presets: TerminalPreset[] };

export const catalogStore = createStore<CatalogState>({ kind: "idle", entries: [], presets: [] });

let loading: Promise<void> | null = null;

/// Loads both lists; a load already running is shared.
export function loadAgentCatalog(): Promise<void> {
  if (loading) return loading;
  const before = catalogStore.get();
  catalogStore.set({ ...before, kind: "loading" } as CatalogState);
  loading = Promise.all([commands.agentCatalog().then(unwrapIpc), commands.agentPresets()])
    .then(([entries, presets]) => {
      catalogStore.set({ kind: "ready", entries: Array.isArray(entries) ? entries : [], presets: Array.isArray(presets) ? presets : [] });
    })
    .catch((e) => catalogStore.set({ kind: "failed", error: errorText(e), entries: before.entries, presets: before.presets }))
    .finally(() => {
      loading = null;
    });
  return loading;
}

/// The agents that are on: Tarn's hooks are installed in their settings.
export function agentsOn(entries: AgentEntry[]): Set<HarnessId> {
  return new Set(entries.filter((e) => e.hooks.state === "installed").map((e) => e.harness));
}

export interface PresetChoice {
  preset: TerminalPreset;
  /// The agent's state as Settings shows it; none for the shell.
  status: string | null;
  /// Only the shell and the agents that are on can be started.
  enabled: boolean;
}

/// The new-terminal menu: the shell, the agents that are on, then the agents
/// found on this computer that are not on yet (shown, not startable).
export function menuChoices(presets: TerminalPreset[], entries: AgentEntry[]): PresetChoice[] {
  const on = agentsOn(entries);
  const byHarness = new Map(entries.map((e) => [e.harness, e]));
  const choices: PresetChoice[] = [];
  const later: PresetChoice[] = [];
  for (const preset of presets) {
    if (preset.kind === "shell" || !preset.harness) {
      choices.push({ preset, status: null, enabled: true });
      continue;
    }
    const entry = byHarness.get(preset.harness);
    if (!entry) continue;
    if (on.has(preset.harness)) choices.push({ preset, status: badge(entry), enabled: true });
    else if (entry.found) later.push({ preset, status: badge(entry), enabled: false });
  }
  return [...choices, ...later];
}

/// The command a new terminal types for a preset: none for the shell.
export async function presetCommand(preset: TerminalPreset): Promise<string | null> {
  return preset.harness ? commands.agentLaunchLine(preset.harness) : null;
}
