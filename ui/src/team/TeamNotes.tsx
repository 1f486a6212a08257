// The notes of the worktree's Team and the members each is linked to as context.
import { useState } from "react";
import { Link2, Pencil, Trash2, X } from "lucide-react";
import { Button, IconButton } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { TextField } from "../components/fields";
import { Menu, type MenuItem } from "../components/Menu";
import type { TeamMember, TeamNote, TeamSnapshot } from "../ipc/generated";
import { toastError } from "../toasts/toasts";
import { act } from "./team_act";
import { teamApi } from "./team_api";

// A note's text, edited in place from `base`, the text it read when the editing
// began. The save holds only while the note still reads so; otherwise the
// person's text stays.
function NoteEditor({ worktree, name, body, base, onDone }: {
  worktree: string; name: string; body: string; base: string; onDone: () => void;
}) {
  const [draft, setDraft] = useState(base);
  const [conflict, setConflict] = useState(false);
  // After a conflict the person has seen the note's new text: that is what the next save expects.
  const expected = conflict ? body : base;
  const save = () => act("Could not save the note", async () => {
    const written = await teamApi.teamNoteSave(worktree, name, expected, draft);
    if (!written) {
      toastError("This note changed while you were editing it. Your text is kept below.");
      setConflict(true);
      return;
    }
    onDone();
  });
  return (
    <form className="team-note-edit" onSubmit={(e) => { e.preventDefault(); void save(); }}>
      {conflict && <p className="team-note-now"><strong>The note now reads:</strong> {body}</p>}
      <TextField multiline label={`Text of ${name}`} hideLabel className="team-note-text" value={draft} onChange={(e) => setDraft(e.currentTarget.value)} />
      <Button type="submit" variant="primary">Save</Button>
      <Button onClick={onDone}>Cancel</Button>
    </form>
  );
}

function NewNote({ worktree, onClose }: { worktree: string; onClose: () => void }) {
  const [name, setName] = useState("");
  const [text, setText] = useState("");
  const run = () => void act("Could not save the note", async () => {
    const written = await teamApi.teamNoteSave(worktree, name, null, text);
    if (!written) {
      toastError("A note with this name already exists.");
      return;
    }
    onClose();
  });
  return (
    <Dialog title="New note" className="team-note-new" onClose={onClose} primary={{ label: "Save note", run, disabled: !name.trim() }}>
      <TextField label="Name" aria-label="Note name" placeholder="Note name" value={name} onChange={(e) => setName(e.currentTarget.value)} />
      <TextField multiline label="Text" aria-label="Note text" placeholder="Text" value={text} onChange={(e) => setText(e.currentTarget.value)} />
    </Dialog>
  );
}

function NoteRow({ note, snapshot, worktree, members }: {
  note: TeamNote; snapshot: TeamSnapshot; worktree: string; members: TeamMember[];
}) {
  const [base, setBase] = useState<string | null>(null);
  const roleOf = (id: string) => members.find((m) => m.id === id)?.role ?? id;
  const links = snapshot.noteLinks.filter(
    (l) => l.worktree === worktree && l.note.toLowerCase() === note.name.toLowerCase(),
  );
  const unlinked = members.filter((m) => !links.some((l) => l.memberId === m.id));
  const items: MenuItem[] = [
    { label: "Edit", icon: Pencil, onSelect: () => setBase(note.body) },
    ...(unlinked.length > 0 ? [{
      label: "Link to…", icon: Link2,
      submenu: unlinked.map((m) => ({
        label: m.role, onSelect: () => void act("Could not link the note", () => teamApi.teamNoteLink(worktree, note.name, m.id)),
      })),
    }] : []),
    { label: "Delete", icon: Trash2, onSelect: () => void act("Could not delete the note", () => teamApi.teamNoteDelete(worktree, note.name)) },
  ];
  return (
    <li className="team-note" data-note={note.name}>
      <div className="team-note-head">
        <strong>{note.name}</strong>
        <div className="team-note-links">
          {links.map((l) => (
            <span key={l.memberId} className="team-note-link">
              {roleOf(l.memberId)}
              <IconButton icon={X} label={`Unlink ${roleOf(l.memberId)}`}
                onClick={() => void act("Could not unlink the note", () => teamApi.teamNoteUnlink(worktree, note.name, l.memberId))} />
            </span>
          ))}
        </div>
        <Menu label={`Actions for ${note.name}`} items={items} />
      </div>
      {base === null
        ? <p>{note.body}</p>
        : <NoteEditor worktree={worktree} name={note.name} body={note.body} base={base} onDone={() => setBase(null)} />}
    </li>
  );
}

export function TeamNotes({ snapshot, worktree, members, adding, onAdded }: {
  snapshot: TeamSnapshot; worktree: string; members: TeamMember[]; adding: boolean; onAdded: () => void;
}) {
  const notes = snapshot.notes.filter((n) => n.worktree === worktree);
  return (
    <>
      {notes.length > 0 && (
        <section className="team-notes" aria-label="Team notes">
          <h3>Notes</h3>
          <ul>
            {notes.map((n) => <NoteRow key={n.name} note={n} snapshot={snapshot} worktree={worktree} members={members} />)}
          </ul>
        </section>
      )}
      {adding && <NewNote worktree={worktree} onClose={onAdded} />}
    </>
  );
}
