// Above an agent terminal's screen: its shell could not run the agent.
import { X } from "lucide-react";
import { IconButton } from "../components/Button";
import { useStore } from "../lib/store";
import { dismissNotStarted, notStartedStore } from "./agent_start";

export function AgentStartBanner({ sessionId }: { sessionId: string }) {
  const text = useStore(notStartedStore)[sessionId];
  if (!text) return null;
  return (
    <div className="terminal-link terminal-link-down" role="alert">
      <p>{text}</p>
      <IconButton icon={X} label="Dismiss" onClick={() => dismissNotStarted(sessionId)} />
    </div>
  );
}
