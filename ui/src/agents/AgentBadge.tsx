import { badgeLabel, type BadgeStatus } from "./agent_status";
import "./agents.css";

/// The agent's status next to a terminal tab or a worktree row.
export function AgentBadge({ status }: { status: BadgeStatus | null }) {
  if (!status) return null;
  return (
    <span className="agent-badge" data-agent-status={status}>
      {badgeLabel(status)}
    </span>
  );
}
