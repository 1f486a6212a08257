// The Team of the selected worktree: members under their orchestrator with
// their role, task, "done when" line, what they wait for and their states, who
// talks with whom, the questions between members, the shared notes and their
// links, and each member's newest message with its turn's changes. Read again
// on every "team-changed".
import { useCallback, useEffect, useRef, useState } from "react";
import type { QueryView, TeamSnapshot } from "../ipc/generated";
import { errorText } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import { eventHandlers } from "../main_window/MainWindow";
import { workspace } from "../projects/instance";
import { toastError } from "../toasts/toasts";
import { MemberRow } from "./MemberRow";
import { act } from "./team_act";
import { teamApi } from "./team_api";
import { TeamNotes } from "./TeamNotes";
import { TeamPairs } from "./TeamPairs";
import { TeamQuestions } from "./TeamQuestions";
import { teamTree } from "./team_tree";
import { workerSummary } from "./team_views";
import "./team.css";

const EMPTY: TeamSnapshot = { members: [], pairs: [], notes: [], noteLinks: [] };

function AddMember({ worktree }: { worktree: string }) {
  const [role, setRole] = useState("");
  const [orchestrator, setOrchestrator] = useState(false);
  const submit = async () => {
    await act("Could not add the member", async () => {
      await teamApi.teamAddMember({
        kind: "agent", role, harness: null, parentId: null, orchestrator,
        task: "", acceptance: "", dependsOn: [], worktree, sessionId: null,
      });
      setRole("");
    });
  };
  return (
    <form className="team-add" onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <input aria-label="Role of the new member" placeholder="Role" value={role} onChange={(e) => setRole(e.currentTarget.value)} />
      <label>
        <input type="checkbox" checked={orchestrator} onChange={(e) => setOrchestrator(e.currentTarget.checked)} /> Orchestrator
      </label>
      <button type="submit" disabled={!role.trim()}>Add member</button>
    </form>
  );
}

/// The Team panel of the selected worktree.
export function TeamView() {
  const { selectedWorktreePath } = useStore(workspace.store);
  const [snapshot, setSnapshot] = useState<TeamSnapshot>(EMPTY);
  const [queries, setQueries] = useState<QueryView[]>([]);
  // Only the newest read lands, so a slow answer never replaces a newer one.
  const reads = useRef(0);
  const load = useCallback(() => {
    const read = ++reads.current;
    teamApi.teamSnapshot().then(
      (s) => read === reads.current && setSnapshot(s),
      (e) => toastError("Could not read the team", errorText(e)),
    );
    if (!selectedWorktreePath) return;
    teamApi.teamQueries(selectedWorktreePath).then(
      (q) => read === reads.current && setQueries(q),
      (e) => toastError("Could not read the team's questions", errorText(e)),
    );
  }, [selectedWorktreePath]);
  useEffect(() => {
    setQueries([]);
    load();
    eventHandlers["team-changed"] = load;
    return () => {
      if (eventHandlers["team-changed"] === load) eventHandlers["team-changed"] = undefined;
    };
  }, [load]);

  if (!selectedWorktreePath) return null;
  const members = snapshot.members.filter((m) => m.worktree === selectedWorktreePath);
  const pairs = snapshot.pairs.filter((p) => members.some((m) => m.id === p.a));
  const workers = workerSummary(members);
  return (
    <section className="team-view" aria-label="Team" data-team-view>
      <h2>Team</h2>
      {members.length === 0 && <p className="team-empty">No members in this worktree's team yet.</p>}
      {workers && <p className="team-workers" data-team-workers>Workers: {workers}</p>}
      <ul className="team-tree">
        {teamTree(snapshot, selectedWorktreePath).map((n) => <MemberRow key={n.member.id} node={n} snapshot={snapshot} />)}
      </ul>
      <TeamPairs pairs={pairs} members={members} />
      <TeamQuestions queries={queries} members={members} />
      <AddMember worktree={selectedWorktreePath} />
      <TeamNotes snapshot={snapshot} worktree={selectedWorktreePath} members={members} />
    </section>
  );
}
