// Members of the worktree's Team that may talk to each other directly, with
// the actions that add and remove such a line.
import { useState } from "react";
import { X } from "lucide-react";
import { IconButton } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { Select } from "../components/fields";
import type { TeamMember, TeamPair } from "../ipc/generated";
import { act } from "./team_act";
import { teamApi } from "./team_api";

function memberOptions(members: TeamMember[]) {
  return [{ value: "", label: "Choose…" }, ...members.map((m) => ({ value: m.id, label: m.role }))];
}

// Who may talk is added in a dialog the Team's menu opens.
function NewPair({ members, onClose }: { members: TeamMember[]; onClose: () => void }) {
  const [a, setA] = useState("");
  const [b, setB] = useState("");
  const run = () => void act("Could not let them talk", async () => {
    await teamApi.teamSetLinked(a, b, true);
    onClose();
  });
  return (
    <Dialog title="Let two members talk" className="team-pair-new" onClose={onClose}
      primary={{ label: "Let them talk", run, disabled: !a || !b }}>
      <Select label="First member" value={a} onChange={(e) => setA(e.currentTarget.value)} options={memberOptions(members)} />
      <Select label="Second member" value={b} onChange={(e) => setB(e.currentTarget.value)} options={memberOptions(members)} />
    </Dialog>
  );
}

export function TeamPairs({ pairs, members, adding, onAdded }: {
  pairs: TeamPair[]; members: TeamMember[]; adding: boolean; onAdded: () => void;
}) {
  const roleOf = (id: string) => members.find((m) => m.id === id)?.role ?? id;
  if (members.length < 2) return null;
  return (
    <>
      {pairs.length > 0 && (
        <section className="team-pairs" aria-label="Members who talk">
          <h3>Talk with each other</h3>
          <ul>
            {pairs.map((p) => (
              <li key={`${p.a}-${p.b}`}>
                {roleOf(p.a)} ↔ {roleOf(p.b)}
                <IconButton icon={X} label={`Stop ${roleOf(p.a)} and ${roleOf(p.b)} talking`}
                  onClick={() => void act("Could not change the team", () => teamApi.teamSetLinked(p.a, p.b, false))} />
              </li>
            ))}
          </ul>
        </section>
      )}
      {adding && <NewPair members={members} onClose={onAdded} />}
    </>
  );
}
