// The Team of one worktree as the view draws it: members under their
// orchestrator, in the order they were added.
import type { TeamMember, TeamSnapshot } from "../ipc/generated";

export interface TeamNode {
  member: TeamMember;
  children: TeamNode[];
}

/// The worktree's members as trees; a member whose orchestrator is not in this
/// worktree's list stands as a root, and a damaged loop is cut where it closes.
export function teamTree(snapshot: TeamSnapshot, worktree: string): TeamNode[] {
  const here = snapshot.members.filter((m) => m.worktree === worktree);
  const ids = new Set(here.map((m) => m.id));
  const placed = new Set<string>();
  const build = (member: TeamMember): TeamNode => {
    placed.add(member.id);
    const children = here.filter((m) => m.parentId === member.id && !placed.has(m.id)).map(build);
    return { member, children };
  };
  return here.filter((m) => !m.parentId || !ids.has(m.parentId)).map(build);
}

/// The roles of the members `member` waits for, in its order; an unknown id stands as itself.
export function dependencyRoles(snapshot: TeamSnapshot, member: TeamMember): string[] {
  return member.dependsOn.map((id) => snapshot.members.find((m) => m.id === id)?.role ?? id);
}

/// The orchestrators `member` may move under: those of its worktree that are not it nor below it.
export function parentChoices(snapshot: TeamSnapshot, member: TeamMember): TeamMember[] {
  const below = new Set<string>([member.id]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const m of snapshot.members) {
      if (m.parentId && below.has(m.parentId) && !below.has(m.id)) {
        below.add(m.id);
        grew = true;
      }
    }
  }
  return snapshot.members.filter(
    (m) => m.worktree === member.worktree && m.orchestrator && !below.has(m.id),
  );
}
