// The card of a bot's request in its conversation: what it asks for, and
// Approve / Deny while it waits, or how it was answered. A review card shows
// the exact review that approving posts.
import { useState } from "react";
import { Check, X } from "lucide-react";
import { Button } from "../components/Button";
import { errorText } from "../ipc/ipc-result";
import { toastError } from "../toasts/toasts";
import { accessApi, type AccessRequest, type RequestKind } from "./access_api";
import { conversationKey } from "./bots_api";
import { bots } from "./instance";
import { serversChanged } from "./mcp_api";
import { preparedReview } from "./review_card";
import { ReviewDetails } from "./ReviewDetails";

const ASKS: Record<RequestKind, string> = {
  project: "Access to a project",
  commands: "Permission to run commands",
  workers: "Coordinating workers in a project",
  configuration: "A change to its configuration",
  githubReview: "Publishing a GitHub review",
};

export function RequestCard({ bot, thread, messageId, request }: {
  bot: string; thread: string; messageId: string; request: AccessRequest;
}) {
  const [busy, setBusy] = useState<"approving" | "denying" | null>(null);
  const review = request.kind === "githubReview" ? preparedReview(request.githubReview) : null;
  const answer = async (approve: boolean) => {
    setBusy(approve ? "approving" : "denying");
    try {
      if (approve) {
        await accessApi.approve(bot, thread, messageId);
        // An approved configuration may have added or removed MCP servers.
        if (request.kind === "configuration") serversChanged(bot);
      } else {
        await accessApi.deny(bot, thread, messageId);
      }
    } catch (e) {
      toastError(approve ? "Could not approve the request" : "Could not deny the request", errorText(e));
    }
    setBusy(null);
    await bots.onTurnsChanged(conversationKey(bot, thread));
  };
  return (
    <div className={`request-card request-${request.state}`} role="group" aria-label="Request">
      <p className="request-asks">{ASKS[request.kind]}</p>
      {review ? <ReviewDetails review={review} /> : (
        <ul className="request-items">
          {request.items.map((item, i) => <li key={i}>{item}</li>)}
        </ul>
      )}
      {request.state === "pending" ? (
        <div className="request-actions">
          <Button icon={Check} disabled={busy !== null} onClick={() => void answer(true)}>
            {request.kind === "githubReview" ? "Post review" : "Approve"}
          </Button>
          <Button variant="quiet" icon={X} disabled={busy !== null} onClick={() => void answer(false)}>Deny</Button>
          {review && busy === "approving" && (
            <span className="chat-note" role="status" aria-busy="true">Posting the review on GitHub…</span>
          )}
        </div>
      ) : (
        <p className="chat-note request-state">{request.state === "approved" ? "Approved" : "Denied"}</p>
      )}
    </div>
  );
}
