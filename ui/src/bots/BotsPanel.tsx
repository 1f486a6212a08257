// The Bots side panel: the bots by name with the one action that makes a new
// one, and under them the channels, where several bots answer together.
import { useEffect, useState } from "react";
import { Plus } from "lucide-react";
import { Button, IconButton } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { EmptyState } from "../components/EmptyState";
import { Select, TextField } from "../components/fields";
import { events } from "../ipc/generated";
import { errorText } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import { toastError } from "../toasts/toasts";
import { COLORS, PROVIDERS, type BotSummary } from "./bots_api";
import type { ChannelSummary } from "./channels_api";
import { MemberDots, memberName, NewChannelDialog } from "./ChannelDialogs";
import { bots, channels } from "./instance";
import "./bots.css";

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
export const COLOR_OPTIONS = COLORS.map((c) => ({ value: c, label: capital(c) }));

/// The engine's name as the person knows it.
export function providerLabel(provider: string): string {
  return PROVIDERS.find((p) => p.value === provider)?.label ?? provider;
}

/// Opens a bot in place of any open channel, telling a failure in a toast.
export function openBot(id: string): void {
  channels.close();
  void bots.select(id).catch((e) => toastError("Could not open the bot", errorText(e)));
}

/// Opens a channel in place of any open bot.
export function openChannel(id: string): void {
  bots.deselect();
  void channels.open(id);
}

export function ColorDot({ color }: { color: string }) {
  return <span className={`bot-dot bot-color-${color}`} aria-hidden="true" />;
}

function BotRow({ bot, selected, onChosen }: { bot: BotSummary; selected: boolean; onChosen?: () => void }) {
  return (
    <li className={`bot-row${selected ? " selected" : ""}`} aria-current={selected ? "true" : undefined}>
      <Button className="bot-select" onClick={() => { openBot(bot.id); onChosen?.(); }}>
        <ColorDot color={bot.color} />
        <span className="row-name">{bot.name}</span>
        <span className="summary">{bot.team ?? providerLabel(bot.provider)}</span>
      </Button>
    </li>
  );
}

function ChannelRow({ channel, known, selected, onChosen }: {
  channel: ChannelSummary; known: BotSummary[]; selected: boolean; onChosen?: () => void;
}) {
  return (
    <li className={`bot-row channel-row${selected ? " selected" : ""}`} aria-current={selected ? "true" : undefined}>
      <Button className="bot-select" title={channel.members.map((id) => memberName(id, known)).join(", ") || "No members"}
        onClick={() => { openChannel(channel.id); onChosen?.(); }}>
        <span className="row-name">{channel.name}</span>
        <span className="summary"><MemberDots members={channel.members} known={known} /></span>
      </Button>
    </li>
  );
}

function ChannelList({ onChosen }: { onChosen?: () => void }) {
  const c = useStore(channels.store);
  const known = useStore(bots.store).bots;
  const [creating, setCreating] = useState(false);
  useEffect(() => {
    if (!c.loaded) void channels.load();
  }, [c.loaded]);
  return (
    <section className="channels-section" aria-label="Channels">
      <header className="bot-threads-head">
        <h3>Channels</h3>
        <IconButton icon={Plus} label="New channel" onClick={() => setCreating(true)} />
      </header>
      {c.listError && <p className="field-error" role="alert">{c.listError}</p>}
      {c.loaded && c.channels.length === 0 && !c.listError ? (
        <EmptyState text="No channels yet" />
      ) : (
        <ul className="bot-list" aria-label="Channels">
          {c.channels.map((ch) => <ChannelRow key={ch.id} channel={ch} known={known} selected={ch.id === c.openId} onChosen={onChosen} />)}
        </ul>
      )}
      {creating && <NewChannelDialog onClose={() => setCreating(false)} onMade={(id) => { openChannel(id); onChosen?.(); }} />}
    </section>
  );
}

/// The form that makes a bot; a refusal shows its text and keeps what was typed.
export function NewBotDialog({ onClose }: { onClose: () => void }) {
  const known = useStore(bots.store).bots;
  const [name, setName] = useState("");
  // A colour no other bot has, while one is left, so dots tell bots apart.
  const [color, setColor] = useState<string>(() => COLORS.find((c) => !known.some((b) => b.color === c)) ?? COLORS[0]);
  const [provider, setProvider] = useState<string>(PROVIDERS[0].value);
  const [model, setModel] = useState("");
  const [instructions, setInstructions] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const create = async () => {
    setBusy(true);
    setError(null);
    try {
      const made = await bots.create({ name, color, provider, model: model.trim() || null, instructions, team: null });
      onClose();
      openBot(made.id);
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <Dialog
      title="New bot"
      onClose={onClose}
      className="new-bot-dialog"
      primary={{ label: "Create bot", run: () => void create(), disabled: busy || !name.trim() || !instructions.trim() }}
    >
      <TextField label="Name" value={name} maxLength={40} onChange={(e) => setName(e.currentTarget.value)} />
      <Select label="Colour" options={COLOR_OPTIONS} value={color} onChange={(e) => setColor(e.currentTarget.value)} />
      <Select label="Engine" options={PROVIDERS} value={provider} onChange={(e) => setProvider(e.currentTarget.value)} />
      <TextField label="Model" hint="Leave empty to use the engine's default." value={model} onChange={(e) => setModel(e.currentTarget.value)} />
      <TextField
        multiline
        label="Instructions"
        hint="What the bot is for and how it should answer."
        rows={6}
        value={instructions}
        onChange={(e) => setInstructions(e.currentTarget.value)}
      />
      {error && <p className="field-error" role="alert">{error}</p>}
    </Dialog>
  );
}

// Bots are also made outside this window (`tarn-ide bot create` writes the
// bots folder directly) and change their own profiles: the backend watches
// the bots folder and tells each bot that came, went or changed as a change
// of its connections, the event that already asks for a bot's state again.
// The list is read then, and never on a timer.
function followBotList(): () => void {
  let stop: (() => void) | null = null;
  let gone = false;
  events.botConnectionsChanged.listen(() => void bots.load()).then(
    (unlisten) => (gone ? unlisten() : (stop = unlisten)),
    () => undefined,
  );
  return () => {
    gone = true;
    stop?.();
  };
}

/// The side panel of the Bots view. `onChosen`: called when a bot is chosen (closes a drawer).
export function BotsPanel({ onChosen }: { onChosen?: () => void }) {
  const s = useStore(bots.store);
  const [creating, setCreating] = useState(false);
  useEffect(() => {
    if (!s.loaded) void bots.load();
  }, [s.loaded]);
  useEffect(() => followBotList(), []);
  return (
    <section className="side-panel-view bots-panel" aria-label="Bots" data-view="bots">
      <header className="panel-header">
        <h2>Bots</h2>
        <Button variant="primary" icon={Plus} onClick={() => setCreating(true)}>New bot</Button>
      </header>
      <div className="panel-scroll">
        {s.listError && <p className="field-error" role="alert">{s.listError}</p>}
        {s.loaded && s.bots.length === 0 && !s.listError ? (
          <EmptyState text="No bots yet" />
        ) : (
          <ul className="bot-list" aria-label="Bots">
            {s.bots.map((b) => <BotRow key={b.id} bot={b} selected={b.id === s.selectedId} onChosen={onChosen} />)}
          </ul>
        )}
        <ChannelList onChosen={onChosen} />
      </div>
      {creating && <NewBotDialog onClose={() => setCreating(false)} />}
    </section>
  );
}
