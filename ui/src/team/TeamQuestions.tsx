// The questions of the worktree's Team: who asked whom, what, where each
// stands now and, once answered, the answer.
import type { QueryView, TeamMember } from "../ipc/generated";
import { questionState } from "./team_views";

export function TeamQuestions({ queries, members }: { queries: QueryView[]; members: TeamMember[] }) {
  if (queries.length === 0) return null;
  const roleOf = (id: string) => members.find((m) => m.id === id)?.role ?? "a member who left";
  return (
    <section className="team-questions" aria-label="Team questions">
      <h3>Questions</h3>
      <ul>
        {queries.map(({ query, display }) => (
          <li key={query.id} className="team-question" data-query-id={query.id} data-display={display}>
            <div>
              <strong>{roleOf(query.askerId)}</strong> asked <strong>{roleOf(query.targetId)}</strong>:{" "}
              <span className="team-question-text">{query.question}</span>
            </div>
            <div className="team-question-state" data-display={display}>{questionState(display)}</div>
            {query.answer !== null && <div className="team-answer"><strong>Answer:</strong> {query.answer}</div>}
          </li>
        ))}
      </ul>
    </section>
  );
}
