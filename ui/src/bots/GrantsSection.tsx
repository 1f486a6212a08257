// The projects a bot was granted, in its drawer, each with Revoke.
import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { errorText } from "../ipc/ipc-result";
import { toastError } from "../toasts/toasts";
import { accessApi, watchGrants, type Grant } from "./access_api";
import { useFirstRead } from "./drawer_reads";

export function GrantsSection({ bot }: { bot: string }) {
  const [grants, setGrants] = useState<Grant[] | null>(null);
  const [reading, setReading] = useState(true);
  useEffect(() => {
    const read = () => accessApi.grants(bot).then(setGrants, (e) => toastError("Could not read the bot's projects", errorText(e)))
      .finally(() => setReading(false));
    void read();
    return watchGrants((changed) => { if (changed === bot) void read(); });
  }, [bot]);
  useFirstRead(!reading);
  const revoke = async (grant: Grant) => {
    try {
      setGrants(await accessApi.revoke(bot, grant.id));
    } catch (e) {
      toastError(`Could not revoke access to ${grant.name}`, errorText(e));
    }
  };
  return (
    <section className="drawer-section" aria-label="Project access">
      <h3>Project access</h3>
      {/* The line the empty list takes, held while it is read. */}
      {grants === null && reading && <p className="chat-note">Loading…</p>}
      {grants && grants.length === 0 && <p className="chat-note">No project granted yet.</p>}
      <ul className="grant-list">
        {grants?.map((g) => (
          <li key={g.id} className="grant-row">
            <span className="grant-name">{g.name}</span>
            <Button variant="quiet" onClick={() => void revoke(g)}>Revoke</Button>
          </li>
        ))}
      </ul>
    </section>
  );
}
