// The footer's plan limits: the records of the last answer that came.
import { commands, type PlanUsage } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";
import { createStore } from "../lib/store";

export const planUsageStore = createStore<{ entries: PlanUsage[] | null }>({ entries: null });

/// Asks for the records (`force` skips the backend's cache). A failure keeps
/// what is shown.
export function refresh(force: boolean): Promise<void> {
  return commands.getPlanUsage(force).then(unwrapIpc).then(
    (entries) => planUsageStore.set({ entries }),
    () => undefined,
  );
}
