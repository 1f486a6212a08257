import type { ReactNode } from "react";
import "./components.css";

/// What a view with nothing to show says, in one line, with the one thing to do next.
export function EmptyState({ text, action, className }: { text: string; action?: ReactNode; className?: string }) {
  return (
    <div className={`empty-state ${className ?? ""}`.trim()}>
      <p className="empty-text">{text}</p>
      {action}
    </div>
  );
}
