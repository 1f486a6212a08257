// The forms of a channel: making one, and changing who is in it. Members
// answer in the order they were picked; a refusal shows its text in the form
// and keeps what was chosen.
import { useState } from "react";
import { Dialog } from "../components/Dialog";
import { Checkbox, TextField } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import type { BotSummary } from "./bots_api";
import type { ChannelSummary } from "./channels_api";
import { ColorDot } from "./BotsPanel";
import { bots, channels } from "./instance";

/// A member's name as the channel shows it: a bot no longer listed shows its id.
export const memberName = (id: string, known: BotSummary[]) => known.find((b) => b.id === id)?.name ?? id;

/// The members' colour dots, the first few of them and how many more.
export function MemberDots({ members, known, max = 4 }: { members: string[]; known: BotSummary[]; max?: number }) {
  const shown = members.slice(0, max);
  return (
    <span className="member-dots" aria-hidden="true">
      {shown.map((id) => {
        const bot = known.find((b) => b.id === id);
        return bot ? <ColorDot key={id} color={bot.color} /> : <span key={id} className="bot-dot bot-dot-unknown" />;
      })}
      {members.length > max && <span className="member-more">+{members.length - max}</span>}
    </span>
  );
}

/// The bots as checkboxes; `picked` keeps the order they were ticked in.
function MemberPicker({ picked, onChange }: { picked: string[]; onChange: (next: string[]) => void }) {
  const known = useStore(bots.store).bots;
  // A member whose bot is gone stays listed, so it can be taken out.
  const gone = picked.filter((id) => !known.some((b) => b.id === id));
  const choices = [...known.map((b) => ({ id: b.id, name: b.name, color: b.color as string | null })), ...gone.map((id) => ({ id, name: id, color: null }))];
  const toggle = (id: string, on: boolean) => onChange(on ? [...picked.filter((x) => x !== id), id] : picked.filter((x) => x !== id));
  return (
    <fieldset className="member-picker">
      <legend className="field-label">Members</legend>
      {choices.length === 0 && <p className="hint">Make a bot first: a channel's members are bots.</p>}
      {choices.map((c) => (
        <Checkbox key={c.id} checked={picked.includes(c.id)} onCheckedChange={(on) => toggle(c.id, on)}
          label={<>{c.color ? <ColorDot color={c.color} /> : <span className="bot-dot bot-dot-unknown" aria-hidden="true" />} {c.name}</>} />
      ))}
      {picked.length > 1 && <p className="hint">They answer in this order: {picked.map((id) => memberName(id, known)).join(", ")}.</p>}
    </fieldset>
  );
}

/// The form that makes a channel; the new channel opens once it is made.
export function NewChannelDialog({ onClose, onMade }: { onClose: () => void; onMade: (id: string) => void }) {
  const [name, setName] = useState("");
  const [members, setMembers] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const create = async () => {
    setBusy(true);
    setError(null);
    try {
      const made = await channels.create(name, members);
      onClose();
      onMade(made.id);
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <Dialog title="New channel" onClose={onClose} className="new-channel-dialog"
      primary={{ label: "Create channel", run: () => void create(), disabled: busy || !name.trim() }}>
      <TextField label="Name" hint="The channel keeps its name: it cannot be renamed later." value={name} maxLength={40}
        onChange={(e) => setName(e.currentTarget.value)} />
      <MemberPicker picked={members} onChange={setMembers} />
      {error && <p className="field-error" role="alert">{error}</p>}
    </Dialog>
  );
}

/// The form that changes a channel's members; they apply from the next message.
export function MembersDialog({ channel, onClose }: { channel: ChannelSummary; onClose: () => void }) {
  const [members, setMembers] = useState<string[]>(channel.members);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      await channels.updateMembers(channel.id, members);
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <Dialog title={`Members of ${channel.name}`} onClose={onClose} primary={{ label: "Save members", run: () => void save(), disabled: busy }}>
      <MemberPicker picked={members} onChange={setMembers} />
      {error && <p className="field-error" role="alert">{error}</p>}
    </Dialog>
  );
}
