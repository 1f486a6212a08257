// The state of an SSH terminal's link, above its screen.
import { X } from "lucide-react";
import { IconButton } from "../components/Button";
import { dismissDropped, useRemoteLink } from "./remote_link";

export function RemoteLinkBanner({ worktreePath, sessionId }: { worktreePath: string; sessionId: string }) {
  const notice = useRemoteLink(worktreePath, sessionId);
  if (!notice) return null;
  // Said until the person closes it: the output it speaks of may go on long after.
  return (
    <div className={`terminal-link terminal-link-${notice.kind}`} role="status">
      <p>{notice.text}</p>
      {notice.kind === "dropped" && <IconButton icon={X} label="Dismiss" onClick={() => dismissDropped(sessionId)} />}
    </div>
  );
}
