// The browser bar's note of the agent acting in the shown page.
import { useStore } from "../lib/store";
import { activityLine, agentActivityStore } from "./agent_activity";
import { browserStore } from "./browser_store";

export function AgentActivityLine() {
  const { activity } = useStore(agentActivityStore);
  const { state } = useStore(browserStore);
  if (!activity || activity.page !== state?.page) return null;
  return <p className="hint browser-agent-activity" role="status" data-agent-activity>{activityLine(activity)}</p>;
}
