// One member of the Team tree: its kind, role, task with its "done when" line
// and what it waits for, its states, its newest message with the changes of
// the turn behind it, and the actions the Team commands offer, behind its menu.
import { useState } from "react";
import { ChevronDown, ChevronRight, CornerDownRight, ListTodo, Network, Pencil, UserMinus } from "lucide-react";
import { Button, IconButton } from "../components/Button";
import { Menu, type MenuItem } from "../components/Menu";
import type { TeamMember, TeamSnapshot, TurnChanges } from "../ipc/generated";
import { errorText } from "../ipc/ipc-result";
import { toastError } from "../toasts/toasts";
import { act } from "./team_act";
import { teamApi } from "./team_api";
import { dependencyRoles, parentChoices, type TeamNode } from "./team_tree";
import { dependencyChoices, turnFileLine } from "./team_views";
import { Checkbox, TextField } from "../components/fields";
import { AgentBadge } from "../agents/AgentBadge";
import { sessionBadge } from "../agents/agent_status";
import { useStore } from "../lib/store";
import { uiProbe } from "../performance/performance_probe";
import { agentLeft, sessionStore, tabLabel } from "../terminal/sessions";
import type { TerminalInfo } from "../terminal/terminal_api";

// An agent's terminal as its tab shows it: the tab's name and the agent's
// status, "agent exited" once the agent went back to the shell, and "ended"
// once its program or its tab is gone.
function MemberTerminal({ session }: { session: TerminalInfo | undefined }) {
  if (!session) return <span className="team-terminal-state" data-terminal-state="ended">ended</span>;
  const badge = sessionBadge(session);
  const state = !session.running ? "ended" : agentLeft(session) ? "exited" : badge ? null
    : session.agentStatus === "idle" ? "idle" : "running";
  return (
    <>
      <span className="team-terminal">{tabLabel(session)}</span>
      {badge ? <AgentBadge status={badge} /> : (
        <span className="team-terminal-state" data-terminal-state={state}>{state === "exited" ? "agent exited" : state}</span>
      )}
    </>
  );
}

function RoleEditor({ member, onDone }: { member: TeamMember; onDone: () => void }) {
  const [role, setRole] = useState(member.role);
  return (
    <form
      className="team-role-edit"
      onSubmit={(e) => {
        e.preventDefault();
        void act("Could not change the role", async () => {
          await teamApi.teamSetRole(member.id, role);
          onDone();
        });
      }}
    >
      <TextField label={`New role of ${member.role}`} hideLabel value={role} onChange={(e) => setRole(e.currentTarget.value)} />
      <Button type="submit" variant="primary" disabled={!role.trim()}>Save role</Button>
      <Button onClick={onDone}>Cancel</Button>
    </form>
  );
}

function TaskEditor({ member, members, onDone }: { member: TeamMember; members: TeamMember[]; onDone: () => void }) {
  const [task, setTask] = useState(member.task);
  const [acceptance, setAcceptance] = useState(member.acceptance);
  const [waits, setWaits] = useState<string[]>(member.dependsOn);
  // What a task waits for can change only before it starts.
  const pending = member.taskState === "pending";
  const choices = dependencyChoices(members, member);
  // A change is saved whole or not at all. What the task waits for is checked
  // before anything is written, so it goes first: a refusal there leaves the
  // text unsaved too, and a refused text puts back what it waited for.
  const save = () => act("Could not change the task", async () => {
    const before = member.dependsOn;
    const changed = pending && (waits.length !== before.length || waits.some((id, i) => id !== before[i]));
    if (changed) await teamApi.teamSetDependencies(member.id, waits);
    try {
      await teamApi.teamSetTask(member.id, task, acceptance);
    } catch (e) {
      if (changed) {
        await teamApi.teamSetDependencies(member.id, before).catch((undo) =>
          toastError("Could not put back what the task waits for", errorText(undo)));
      }
      throw e;
    }
    onDone();
  });
  return (
    <form className="team-task-edit" onSubmit={(e) => { e.preventDefault(); void save(); }}>
      <TextField multiline label="Task" aria-label={`Task of ${member.role}`} value={task} onChange={(e) => setTask(e.currentTarget.value)} />
      <TextField label="Done when" aria-label={`Done when of ${member.role}`} value={acceptance} onChange={(e) => setAcceptance(e.currentTarget.value)} />
      {pending && choices.length > 0 && (
        <fieldset className="team-waits">
          <legend>Waits for</legend>
          {choices.map((c) => (
            <Checkbox key={c.id} label={c.role} checked={waits.includes(c.id)}
              onCheckedChange={(on) => setWaits(on ? [...waits, c.id] : waits.filter((id) => id !== c.id))} />
          ))}
        </fieldset>
      )}
      <div className="row">
        <Button type="submit" variant="primary">Save task</Button>
        <Button onClick={onDone}>Cancel</Button>
      </div>
    </form>
  );
}

function LastMessage({ member }: { member: TeamMember }) {
  const message = member.lastMessage;
  // undefined: not asked yet; null: no changes were kept for this report.
  const [changes, setChanges] = useState<TurnChanges | null | undefined>(undefined);
  const [open, setOpen] = useState(false);
  if (!message) return null;
  const toggle = () => {
    if (open) {
      setOpen(false);
      return;
    }
    setOpen(true);
    if (changes === undefined) {
      void act("Could not read the turn's changes", async () => setChanges(await teamApi.teamTurnChanges(message.id)));
    }
  };
  return (
    <div className="team-last">
      <span className="team-last-text">{message.kind}: {message.body}</span>
      <Button variant="link" aria-expanded={open} onClick={toggle}>
        {open ? "Hide changes" : "Show changes"}
      </Button>
      {open && changes === undefined && <div className="team-changes">Reading the turn's changes…</div>}
      {open && changes === null && <div className="team-changes">No changes were kept for this report.</div>}
      {open && changes && (
        <ul className="team-changes" aria-label={`Changes of ${member.role}'s turn`}>
          {changes.files.length === 0 && <li>The turn changed no files.</li>}
          {changes.files.map((f) => <li key={`${f.kind}:${f.path}`} data-turn-file={f.path}>{turnFileLine(f)}</li>)}
          {changes.truncated && <li>More files changed than were kept.</li>}
        </ul>
      )}
    </div>
  );
}

// What a person does to a member, behind the member's "…" menu: the row itself
// stays one line of names and states.
function memberActions(m: TeamMember, snapshot: TeamSnapshot, edit: (what: "role" | "task") => void): MenuItem[] {
  const dismiss: MenuItem = {
    label: "Dismiss", icon: UserMinus,
    onSelect: () => void act("Could not dismiss the member", () => teamApi.teamDismissMember(m.id)),
  };
  if (m.kind === "bot") return [dismiss];
  const hasMembers = snapshot.members.some((x) => x.worktree === m.worktree && x.parentId === m.id);
  const move = (parent: string | null) => () => void act("Could not move the member", () => teamApi.teamSetParent(m.id, parent));
  return [
    { label: "Rename", icon: Pencil, onSelect: () => edit("role") },
    ...(m.parentId ? [{ label: "Edit task", icon: ListTodo, onSelect: () => edit("task") }] : []),
    {
      label: "Orchestrator", icon: Network, toggle: true, checked: m.orchestrator, disabled: m.orchestrator && hasMembers,
      title: m.orchestrator && hasMembers ? "An orchestrator with members stays one" : undefined,
      onSelect: () => void act("Could not change the team", () => teamApi.teamSetOrchestrator(m.id, !m.orchestrator)),
    },
    {
      label: "Move under", icon: CornerDownRight,
      submenu: [
        { label: "No orchestrator", checked: m.parentId === null, onSelect: move(null) },
        ...parentChoices(snapshot, m).map((c) => ({ label: c.role, checked: m.parentId === c.id, onSelect: move(c.id) })),
      ],
    },
    dismiss,
  ];
}

export function MemberRow({ node, snapshot }: { node: TeamNode; snapshot: TeamSnapshot }) {
  const m = node.member;
  const [editing, setEditing] = useState<"role" | "task" | null>(null);
  const members = snapshot.members.filter((x) => x.worktree === m.worktree);
  const deps = dependencyRoles(snapshot, m);
  const isBot = m.kind === "bot";
  const sessions = useStore(sessionStore);
  const session = m.sessionId ? sessions.find((s) => s.id === m.sessionId) : undefined;
  const ended = m.sessionId !== null && !session?.running;
  return (
    <li className="team-member" data-member-id={m.id} data-member-role={m.role} data-ended={ended || undefined}>
      <div className="team-member-head">
        {m.orchestrator ? (
          <IconButton
            className="team-expand"
            icon={m.expanded ? ChevronDown : ChevronRight}
            label={m.expanded ? `Close ${m.role}` : `Open ${m.role}`}
            onClick={() => {
              // Opening a node draws its whole subtree: a busy moment the capture watches.
              if (!m.expanded) uiProbe.activity("teamNodeExpand");
              void act("Could not change the team", () => teamApi.teamSetExpanded(m.id, !m.expanded));
            }}
          />
        ) : <span className="team-expand-space" aria-hidden="true" />}
        <span className="team-role">{m.role}</span>
        <span className="team-kind">{isBot ? "bot" : m.orchestrator ? "orchestrator" : "agent"}</span>
        {m.sessionId ? <MemberTerminal session={session} /> : m.harness && <span className="team-harness">{m.harness}</span>}
        {m.taskState && <span className="team-state" data-state={m.taskState}>{m.taskState}</span>}
        {m.workerState && <span className="team-worker" data-worker-state={m.workerState}>worker {m.workerState}</span>}
        <Menu className="team-member-menu" label={`Actions for ${m.role}`} items={memberActions(m, snapshot, setEditing)} />
      </div>
      {editing === "role" && <RoleEditor member={m} onDone={() => setEditing(null)} />}
      {m.parentId && (
        <div className="team-task">
          <div><strong>Task:</strong> {m.task || "none yet"}</div>
          <div><strong>Done when:</strong> {m.acceptance || "not set"}</div>
          {deps.length > 0 && <div><strong>Waits for:</strong> {deps.join(", ")}</div>}
          {editing === "task" && <TaskEditor member={m} members={members} onDone={() => setEditing(null)} />}
        </div>
      )}
      {/* A new report starts closed and unread. */}
      <LastMessage key={m.lastMessage?.id} member={m} />
      {node.children.length > 0 && (m.expanded || !m.orchestrator) && (
        <ul className="team-children">
          {node.children.map((c) => <MemberRow key={c.member.id} node={c} snapshot={snapshot} />)}
        </ul>
      )}
    </li>
  );
}
