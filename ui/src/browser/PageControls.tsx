// The person's side of a page the agents may use, in the browser bar: make
// the shown page the agents' page, take the agents' page over, give it back.
import { useState } from "react";
import { useStore } from "../lib/store";
import { assignAgent, browserStore, handBack, takeControl } from "./browser_store";
import { Button } from "../components/Button";

export const HELD_STATUS = "You are using this tab. The agent waits until you give it back.";

type Action = "assign" | "take" | "give";

export function PageControls({ page }: { page: number }) {
  const { pages, state } = useStore(browserStore);
  // A take-over answers only once the agent's action ends: its button stays
  // down until then, while the others stay usable.
  const [running, setRunning] = useState<ReadonlySet<Action>>(new Set());
  const info = pages.find((p) => p.id === page);
  if (!info || state?.status !== "running") return null;

  const run = async (action: Action, command: (page: number) => Promise<void>) => {
    setRunning((r) => new Set(r).add(action));
    try {
      await command(page);
    } finally {
      setRunning((r) => {
        const next = new Set(r);
        next.delete(action);
        return next;
      });
    }
  };
  const held = info.holder === "person";
  return (
    <div className="browser-page-control" data-page-control>
      <Button
        aria-pressed={info.agentPage}
        disabled={running.has("assign")}
        onClick={() => info.agentPage || void run("assign", assignAgent)}
      >
        {info.agentPage ? "The agent uses this tab" : "Let the agent use this tab"}
      </Button>
      {held ? (
        <Button disabled={running.has("give")} onClick={() => void run("give", handBack)}>
          Give back to the agent
        </Button>
      ) : info.agentPage ? (
        <Button disabled={running.has("take")} aria-busy={running.has("take")}
          onClick={() => void run("take", takeControl)}>
          Take over this tab
        </Button>
      ) : null}
      <p role="status" aria-live="polite" className="browser-held" data-held-status>{held ? HELD_STATUS : ""}</p>
    </div>
  );
}
