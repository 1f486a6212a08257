// The notes of the worktree's Team and the members each is linked to as context.
import { useState } from "react";
import { X } from "lucide-react";
import type { TeamMember, TeamSnapshot } from "../ipc/generated";
import { toastError } from "../toasts/toasts";
import { act } from "./team_act";
import { teamApi } from "./team_api";

// A note's text, edited in place. The save holds only while the note still
// reads as it did when the editing began; otherwise the person's text stays.
function NoteBody({ worktree, name, body }: { worktree: string; name: string; body: string }) {
  const [draft, setDraft] = useState<string | null>(null);
  const [base, setBase] = useState(body);
  const [conflict, setConflict] = useState(false);
  if (draft === null) {
    return (
      <>
        <p>{body}</p>
        <button type="button" onClick={() => { setBase(body); setConflict(false); setDraft(body); }}>Edit</button>
      </>
    );
  }
  // After a conflict the person has seen the note's new text: that is what the next save expects.
  const expected = conflict ? body : base;
  const save = () => act("Could not save the note", async () => {
    const written = await teamApi.teamNoteSave(worktree, name, expected, draft);
    if (!written) {
      toastError("This note changed while you were editing it. Your text is kept below.");
      setConflict(true);
      return;
    }
    setDraft(null);
  });
  return (
    <form className="team-note-edit" onSubmit={(e) => { e.preventDefault(); void save(); }}>
      {conflict && <p className="team-note-now"><strong>The note now reads:</strong> {body}</p>}
      <textarea aria-label={`Text of ${name}`} value={draft} onChange={(e) => setDraft(e.currentTarget.value)} />
      <button type="submit">Save</button>
      <button type="button" onClick={() => setDraft(null)}>Cancel</button>
    </form>
  );
}

export function TeamNotes({ snapshot, worktree, members }: { snapshot: TeamSnapshot; worktree: string; members: TeamMember[] }) {
  const [name, setName] = useState("");
  const [text, setText] = useState("");
  const notes = snapshot.notes.filter((n) => n.worktree === worktree);
  const roleOf = (id: string) => members.find((m) => m.id === id)?.role ?? id;
  const save = () => act("Could not save the note", async () => {
    const written = await teamApi.teamNoteSave(worktree, name, null, text);
    if (!written) {
      toastError("A note with this name already exists.");
      return;
    }
    setName("");
    setText("");
  });
  return (
    <section className="team-notes" aria-label="Team notes">
      <h3>Notes</h3>
      <ul>
        {notes.map((n) => {
          const links = snapshot.noteLinks.filter(
            (l) => l.worktree === worktree && l.note.toLowerCase() === n.name.toLowerCase(),
          );
          const unlinked = members.filter((m) => !links.some((l) => l.memberId === m.id));
          return (
            <li key={n.name} className="team-note" data-note={n.name}>
              <strong>{n.name}</strong>
              <NoteBody worktree={worktree} name={n.name} body={n.body} />
              <div className="team-note-links">
                {links.map((l) => (
                  <span key={l.memberId} className="team-note-link">
                    {roleOf(l.memberId)}
                    <button
                      type="button"
                      aria-label={`Unlink ${roleOf(l.memberId)}`}
                      onClick={() => void act("Could not unlink the note", () => teamApi.teamNoteUnlink(worktree, n.name, l.memberId))}
                    >
                      <X className="icon" />
                    </button>
                  </span>
                ))}
                {unlinked.length > 0 && (
                  <select
                    aria-label={`Link ${n.name} to a member`}
                    value=""
                    onChange={(e) => {
                      const id = e.currentTarget.value;
                      if (id) void act("Could not link the note", () => teamApi.teamNoteLink(worktree, n.name, id));
                    }}
                  >
                    <option value="">Link to…</option>
                    {unlinked.map((m) => <option key={m.id} value={m.id}>{m.role}</option>)}
                  </select>
                )}
                <button type="button" onClick={() => void act("Could not delete the note", () => teamApi.teamNoteDelete(worktree, n.name))}>
                  Delete
                </button>
              </div>
            </li>
          );
        })}
      </ul>
      <form className="team-note-new" onSubmit={(e) => { e.preventDefault(); void save(); }}>
        <input aria-label="Note name" placeholder="Note name" value={name} onChange={(e) => setName(e.currentTarget.value)} />
        <textarea aria-label="Note text" placeholder="Text" value={text} onChange={(e) => setText(e.currentTarget.value)} />
        <button type="submit" disabled={!name.trim()}>Save note</button>
      </form>
    </section>
  );
}
