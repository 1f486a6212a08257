// Members of the worktree's Team that may talk to each other directly, with
// the actions that add and remove such a line.
import { useState } from "react";
import { X } from "lucide-react";
import type { TeamMember, TeamPair } from "../ipc/generated";
import { act } from "./team_act";
import { teamApi } from "./team_api";

function MemberSelect({ label, value, onChange, members }: {
  label: string; value: string; onChange: (id: string) => void; members: TeamMember[];
}) {
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.currentTarget.value)}>
      <option value="">Choose…</option>
      {members.map((m) => <option key={m.id} value={m.id}>{m.role}</option>)}
    </select>
  );
}

export function TeamPairs({ pairs, members }: { pairs: TeamPair[]; members: TeamMember[] }) {
  const [a, setA] = useState("");
  const [b, setB] = useState("");
  const roleOf = (id: string) => members.find((m) => m.id === id)?.role ?? id;
  if (members.length < 2) return null;
  return (
    <section className="team-pairs" aria-label="Members who talk">
      <h3>Talk with each other</h3>
      <ul>
        {pairs.map((p) => (
          <li key={`${p.a}-${p.b}`}>
            {roleOf(p.a)} ↔ {roleOf(p.b)}
            <button
              type="button"
              aria-label={`Stop ${roleOf(p.a)} and ${roleOf(p.b)} talking`}
              onClick={() => void act("Could not change the team", () => teamApi.teamSetLinked(p.a, p.b, false))}
            >
              <X className="icon" />
            </button>
          </li>
        ))}
      </ul>
      <form
        className="team-pair-new"
        onSubmit={(e) => {
          e.preventDefault();
          void act("Could not let them talk", async () => {
            await teamApi.teamSetLinked(a, b, true);
            setA("");
            setB("");
          });
        }}
      >
        <MemberSelect label="First member" value={a} onChange={setA} members={members} />
        <MemberSelect label="Second member" value={b} onChange={setB} members={members} />
        <button type="submit" disabled={!a || !b}>Let them talk</button>
      </form>
    </section>
  );
}
