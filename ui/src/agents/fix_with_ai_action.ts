// "Fix with AI" as the views call it: whether an agent can take the job, and
// the whole flow from the prompt to the agent's new tab.
import { useEffect } from "react";
import type { TerminalPreset } from "../ipc/generated";
import { useStore } from "../lib/store";
import { settings } from "../settings/settings_store";
import { openTerminal } from "../terminal/TerminalView";
import { catalogStore, loadAgentCatalog } from "./agent_catalog";
import { chooseFixAgent, fixWithAi } from "./fix_with_ai";

/// The agent "Fix with AI" would start now; none hides the action.
export function useFixAgent(): TerminalPreset | null {
  useEffect(() => void loadAgentCatalog(), []);
  const catalog = useStore(catalogStore);
  const { snapshot } = useStore(settings.store);
  return chooseFixAgent(catalog.presets, catalog.entries, snapshot?.config.git.commitMessageAgent ?? "auto");
}

/// Starts an agent in `worktreePath` on `prompt` (see `commitFixPrompt`,
/// `checksFixPrompt`); true once it runs. Failures are shown as notices.
export function startFixWithAi(worktreePath: string, prompt: string): Promise<boolean> {
  const catalog = catalogStore.get();
  return fixWithAi(worktreePath, prompt, {
    presets: catalog.presets,
    entries: catalog.entries,
    preferred: settings.store.get().snapshot?.config.git.commitMessageAgent ?? "auto",
    openTerminal: async (worktree, command) => void (await openTerminal(worktree, command)),
  });
}
