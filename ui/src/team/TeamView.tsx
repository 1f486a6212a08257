// The Team of the selected worktree, one row per member: members under their orchestrator with
// their role, task, "done when" line, what they wait for and their states, who
// talks with whom, the questions between members, the shared notes and their
// links, and each member's newest message with its turn's changes. Read again
// on every "team-changed".
import { useCallback, useEffect, useRef, useState } from "react";
import { Bot, MessagesSquare, StickyNote, UserPlus } from "lucide-react";
import { catalogStore, loadAgentCatalog, presetCommand } from "../agents/agent_catalog";
import type { BotSummary, QueryView, TeamMember, TeamSnapshot, TerminalPreset } from "../ipc/generated";
import { errorText } from "../ipc/ipc-result";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { EmptyState } from "../components/EmptyState";
import { Checkbox, Select, TextField } from "../components/fields";
import { Menu } from "../components/Menu";
import { useStore } from "../lib/store";
import { eventHandlers } from "../main_window/event_handlers";
import { uiProbe } from "../performance/performance_probe";
import { workspace } from "../projects/instance";
import { openTerminal } from "../terminal/TerminalView";
import { toastError } from "../toasts/toasts";
import { MemberRow } from "./MemberRow";
import { act } from "./team_act";
import { teamApi } from "./team_api";
import { TeamNotes } from "./TeamNotes";
import { TeamPairs } from "./TeamPairs";
import { TeamQuestions } from "./TeamQuestions";
import { teamTree } from "./team_tree";
import { memberStarts, workerSummary } from "./team_views";
import "./team.css";

const EMPTY: TeamSnapshot = { members: [], pairs: [], notes: [], noteLinks: [] };

// Starts the new member's agent in a terminal of its own, shown at once; a
// member whose terminal cannot start is dismissed again, with the reason shown.
async function startMember(member: TeamMember, worktree: string, preset: TerminalPreset): Promise<boolean> {
  try {
    await openTerminal(worktree, await presetCommand(preset), member.id);
    return true;
  } catch (e) {
    toastError(`Could not start ${member.role}, so it left the team again`, errorText(e));
    await act(`Could not dismiss ${member.role}`, () => teamApi.teamDismissMember(member.id));
    return false;
  }
}

// Adding a member asks for its role and agent in a dialog; the dialog closes
// once the member's agent has started, and keeps the role typed otherwise.
function AddMember({ worktree, onClose }: { worktree: string; onClose: () => void }) {
  const catalog = useStore(catalogStore);
  const [role, setRole] = useState("");
  const [orchestrator, setOrchestrator] = useState(false);
  const [picked, setPicked] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => void loadAgentCatalog(), []);
  const { choices, chosen } = memberStarts(catalog.presets, catalog.entries, picked);
  const submit = async () => {
    if (!chosen) return;
    setBusy(true);
    let started = false;
    await act("Could not add the member", async () => {
      const member = await teamApi.teamAddMember({
        kind: "agent", role, harness: chosen.harness, parentId: null, orchestrator,
        task: "", acceptance: "", dependsOn: [], worktree, sessionId: null,
      });
      started = await startMember(member, worktree, chosen);
    });
    setBusy(false);
    if (started) onClose();
  };
  return (
    <Dialog title="New member" className="team-add" onClose={onClose}
      primary={{ label: "Add member", run: () => void submit(), disabled: !role.trim() || !chosen || busy }}>
      <TextField label="Role" aria-label="Role of the new member" placeholder="Role" value={role}
        onChange={(e) => setRole(e.currentTarget.value)} />
      <Select
        label="Agent"
        aria-label="Agent of the new member"
        value={chosen?.id ?? ""}
        onChange={(e) => setPicked(e.currentTarget.value)}
        hint={catalog.kind === "failed" ? `Could not check for agents: ${catalog.error}` : undefined}
        options={choices.map((p) => ({ value: p.id, label: p.label }))}
      />
      <Checkbox label="Orchestrator" checked={orchestrator} onCheckedChange={setOrchestrator} />
    </Dialog>
  );
}

// Adding a bot: one of the bots not yet in this worktree's team joins under
// its own name. A bot has no terminal, so nothing starts.
function AddBot({ worktree, members, onClose }: { worktree: string; members: TeamMember[]; onClose: () => void }) {
  const [found, setFound] = useState<BotSummary[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [picked, setPicked] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    teamApi.botsList().then(setFound, (e) => setError(`Could not read the bots: ${errorText(e)}`));
  }, []);
  const free = (found ?? []).filter((b) => !members.some((m) => m.kind === "bot" && m.botId === b.id));
  const chosen = free.find((b) => b.id === picked) ?? free[0];
  const submit = async () => {
    if (!chosen) return;
    setBusy(true);
    setError(null);
    try {
      await teamApi.teamAddMember({ kind: "bot", botId: chosen.id, role: chosen.name, worktree });
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  const none = found !== null && free.length === 0;
  return (
    <Dialog title="Add a bot" className="team-add" onClose={onClose}
      primary={{ label: "Add bot", run: () => void submit(), disabled: !chosen || busy }}>
      {none ? (
        <p className="hint">{found.length === 0 ? "There are no bots yet. Make one in the Bots view." : "Every bot is already in this team."}</p>
      ) : (
        <Select label="Bot" aria-label="Bot to add" value={chosen?.id ?? ""} onChange={(e) => setPicked(e.currentTarget.value)}
          options={free.map((b) => ({ value: b.id, label: b.name }))} />
      )}
      {error && <p className="field-error" role="alert">{error}</p>}
    </Dialog>
  );
}

/// The Team panel of the selected worktree.
export function TeamView() {
  const { selectedWorktreePath } = useStore(workspace.store);
  const [snapshot, setSnapshot] = useState<TeamSnapshot>(EMPTY);
  const [queries, setQueries] = useState<QueryView[]>([]);
  const [adding, setAdding] = useState(false);
  const [addingBot, setAddingBot] = useState(false);
  const [noting, setNoting] = useState(false);
  const [pairing, setPairing] = useState(false);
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
  const empty = members.length === 0;
  return (
    // Every scroll step is passed on: the probe keeps one pan per half second
    // and each step still extends its watch of the frames.
    <section className="team-view" aria-label="Team" data-team-view data-empty={empty || undefined}
      onScroll={() => uiProbe.activity("teamPan")}>
      <header className="section-head team-head">
        <h2 className="team-title">Team</h2>
        {empty && <EmptyState className="team-empty" text="No members in this worktree's team yet." />}
        {workers && <span className="team-workers" data-team-workers>Workers: {workers}</span>}
        <Button variant="quiet" icon={UserPlus} onClick={() => setAdding(true)}>Add member</Button>
        <Menu label="Team actions" items={[
          { label: "Add a bot", icon: Bot, onSelect: () => setAddingBot(true) },
          { label: "New note", icon: StickyNote, onSelect: () => setNoting(true) },
          ...(members.length >= 2 ? [{ label: "Let two members talk", icon: MessagesSquare, onSelect: () => setPairing(true) }] : []),
        ]} />
      </header>
      {!empty && (
        <ul className="team-tree">
          {teamTree(snapshot, selectedWorktreePath).map((n) => <MemberRow key={n.member.id} node={n} snapshot={snapshot} />)}
        </ul>
      )}
      <TeamPairs pairs={pairs} members={members} adding={pairing} onAdded={() => setPairing(false)} />
      <TeamQuestions queries={queries} members={members} />
      <TeamNotes snapshot={snapshot} worktree={selectedWorktreePath} members={members} adding={noting} onAdded={() => setNoting(false)} />
      {adding && <AddMember worktree={selectedWorktreePath} onClose={() => setAdding(false)} />}
      {addingBot && <AddBot worktree={selectedWorktreePath} members={members} onClose={() => setAddingBot(false)} />}
    </section>
  );
}
