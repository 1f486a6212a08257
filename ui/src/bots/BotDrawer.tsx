// The bot drawer: the bot's profile, how it works, and its deletion, which
// shows what it would take with it before asking.
import { useEffect, useRef, useState } from "react";
import { Trash2 } from "lucide-react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { Select, TextField } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import { workspace } from "../projects/instance";
import { toastError } from "../toasts/toasts";
import { botsApi, PROVIDERS, type ApprovalMode, type BotDetail, type DeleteImpact } from "./bots_api";
import { ColorDot, COLOR_OPTIONS } from "./BotsPanel";
import { CommandsActivity } from "./CommandsActivity";
import { ApprovalRulesView } from "./ApprovalRulesView";
import { McpView } from "./McpView";
import { ExecutionAccess } from "./ExecutionAccess";
import { HomeView } from "./HomeView";
import { GrantsSection } from "./GrantsSection";
import { ConnectionsPanel } from "./ConnectionsPanel";
import { ConnectionActivity } from "./DeliveriesList";
import { DrawerReads } from "./drawer_reads";
import { ModelPicker } from "./ModelPicker";
import { SkillsView } from "./SkillsView";
import { BotTriggerSettings } from "./triggers/BotTriggerSettings";
import { bots } from "./instance";
import { WorkView } from "./WorkView";

const APPROVAL_OPTIONS = [
  { value: "ask", label: "Ask before acting" },
  { value: "autonomous", label: "Act without asking" },
];
const NO_PROJECT = "";
// What a choice offers while its value is read, or once it could not be.
const placeholder = (failed: boolean) => [{ value: "", label: failed ? "Could not be read" : "Loading…" }];

function ProfileSection({ detail }: { detail: BotDetail }) {
  const [name, setName] = useState(detail.name);
  const [title, setTitle] = useState(detail.title ?? "");
  const [instructions, setInstructions] = useState(detail.instructions);
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);
  const colour = COLOR_OPTIONS.find((c) => c.value === detail.color)?.label ?? detail.color;
  const save = async () => {
    setBusy(true);
    try {
      await bots.saveProfile(name, title, instructions);
      setSaved(true);
    } catch (e) {
      toastError("Could not save the profile", errorText(e));
    }
    setBusy(false);
  };
  return (
    <form className="drawer-section" aria-label="Profile" onChange={() => setSaved(false)} onSubmit={(e) => { e.preventDefault(); void save(); }}>
      <h3>Profile</h3>
      <TextField label="Name" value={name} onChange={(e) => setName(e.currentTarget.value)} />
      <TextField label="Description" hint="A short line on what the bot does." value={title} onChange={(e) => setTitle(e.currentTarget.value)} />
      <p className="drawer-colour"><ColorDot color={detail.color} /> {colour}</p>
      <TextField multiline label="Instructions" rows={8} value={instructions} onChange={(e) => setInstructions(e.currentTarget.value)} />
      <div className="drawer-actions">
        <Button type="submit" disabled={busy}>Save profile</Button>
        {saved && <span className="form-status" role="status">Saved</span>}
      </div>
    </form>
  );
}

function SetupSection({ detail }: { detail: BotDetail }) {
  const repos = useStore(workspace.store).repos;
  const [provider, setProvider] = useState(detail.provider);
  const [model, setModel] = useState(detail.model ?? "");
  const [team, setTeam] = useState(detail.team ?? "");
  const [mode, setMode] = useState<ApprovalMode | null>(null);
  const [project, setProject] = useState<string | null | undefined>(undefined);
  const [unread, setUnread] = useState({ mode: false, project: false });
  const [saved, setSaved] = useState(false);
  useEffect(() => {
    botsApi.approvalMode(detail.id).then(setMode, (e) => {
      setUnread((u) => ({ ...u, mode: true }));
      toastError("Could not read the approval mode", errorText(e));
    });
    botsApi.defaultProject(detail.id).then(setProject, (e) => {
      setUnread((u) => ({ ...u, project: true }));
      toastError("Could not read the default project", errorText(e));
    });
  }, [detail.id]);
  const save = async () => {
    try {
      await bots.saveSetup(provider, model, team);
      setSaved(true);
    } catch (e) {
      toastError("Could not save the setup", errorText(e));
    }
  };
  const changeMode = async (next: ApprovalMode) => {
    try {
      setMode(await botsApi.setApprovalMode(detail.id, next));
    } catch (e) {
      toastError("Could not change the approval mode", errorText(e));
    }
  };
  const changeProject = async (next: string) => {
    const id = next === NO_PROJECT ? null : next;
    try {
      await botsApi.setDefaultProject(detail.id, id);
      setProject(id);
    } catch (e) {
      toastError("Could not change the default project", errorText(e));
    }
  };
  const projectOptions = [
    { value: NO_PROJECT, label: "None" },
    ...repos.map((r) => ({ value: r.id, label: r.name })),
    ...(project && !repos.some((r) => r.id === project) ? [{ value: project, label: "A removed project" }] : []),
  ];
  return (
    <section className="drawer-section" aria-label="Setup">
      <h3>Setup</h3>
      <form onChange={() => setSaved(false)} onSubmit={(e) => { e.preventDefault(); void save(); }}>
        <Select label="Engine" options={PROVIDERS} value={provider} onChange={(e) => setProvider(e.currentTarget.value)} />
        <ModelPicker provider={provider} value={model} onChange={setModel} />
        <TextField label="Team" hint="A label that groups bots, such as an area of work." value={team} onChange={(e) => setTeam(e.currentTarget.value)} />
        <div className="drawer-actions">
          <Button type="submit">Save setup</Button>
          {saved && <span className="form-status" role="status">Saved</span>}
        </div>
      </form>
      {/* Both stand in their place while they are read, so nothing below them moves when they come. */}
      <Select label="Approval" options={mode === null ? placeholder(unread.mode) : APPROVAL_OPTIONS} value={mode ?? ""} disabled={mode === null}
        onChange={(e) => void changeMode(e.currentTarget.value as ApprovalMode)} />
      <Select
        label="Default project"
        hint="Context for requests that name no project; it grants no access."
        options={project === undefined ? placeholder(unread.project) : projectOptions}
        value={project ?? NO_PROJECT}
        disabled={project === undefined}
        onChange={(e) => void changeProject(e.currentTarget.value)}
      />
    </section>
  );
}

/// What deleting the bot takes with it, in words.
export function impactText(name: string, impact: DeleteImpact): string[] {
  const lines = [`Deleting ${name} removes its folder with every thread, conversation, image and memory.`];
  const n = impact.members.length;
  if (n > 0) {
    const roles = impact.members.map((m) => (m.under > 0 ? `${m.role} (${m.under} under it)` : m.role)).join(", ");
    lines.push(`It also removes ${n === 1 ? "1 Team member" : `${n} Team members`}: ${roles}.`);
  }
  if (impact.runningWorkers > 0) {
    lines.push(impact.runningWorkers === 1 ? "1 running worker will be stopped." : `${impact.runningWorkers} running workers will be stopped.`);
  }
  return lines;
}

/// What deleting the bot would remove, while it is read, once read, or why it could not be.
type Impact = { state: "reading" } | { state: "read"; impact: DeleteImpact } | { state: "failed"; error: string };

function DeleteBotDialog({ detail, impact, onClose }: { detail: BotDetail; impact: Impact; onClose: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    setBusy(true);
    try {
      await bots.deleteBot(detail.id);
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <Dialog title={`Delete ${detail.name}`} onClose={onClose}
      primary={{ label: "Delete bot", variant: "danger", disabled: busy || impact.state !== "read", run: () => void remove() }}>
      {impact.state === "reading" && <p role="status">Reading what deleting {detail.name} would remove…</p>}
      {impact.state === "failed" && (
        <p className="field-error" role="alert">Could not read what deleting {detail.name} would remove: {impact.error}</p>
      )}
      {impact.state === "read" && impactText(detail.name, impact.impact).map((line) => <p key={line}>{line}</p>)}
      <p>This cannot be undone.</p>
      {error && <p className="field-error" role="alert">{error}</p>}
    </Dialog>
  );
}

/// The drawer beside the bot's page.
export function BotDrawer({ detail }: { detail: BotDetail }) {
  const [impact, setImpact] = useState<Impact | null>(null);
  const [triggers, setTriggers] = useState(false);
  const asked = useRef(0);
  // The dialog opens at once; what it would remove comes into it when read. An answer to an earlier opening is dropped.
  const askDelete = async () => {
    const ask = ++asked.current;
    setImpact({ state: "reading" });
    let next: Impact;
    try {
      next = { state: "read", impact: await botsApi.deleteImpact(detail.id) };
    } catch (e) {
      next = { state: "failed", error: errorText(e) };
    }
    if (ask === asked.current) setImpact(next);
  };
  const closeDelete = () => {
    asked.current += 1;
    setImpact(null);
  };
  if (triggers) {
    return (
      <aside className="bot-drawer" aria-label="Bot settings">
        <BotTriggerSettings botId={detail.id} onBack={() => setTriggers(false)} />
      </aside>
    );
  }
  return (
    <aside className="bot-drawer" aria-label="Bot settings">
      <DrawerReads>
        <ProfileSection detail={detail} />
        <SetupSection detail={detail} />
        <GrantsSection bot={detail.id} />
        <ConnectionsPanel key={detail.id} bot={detail.id} onOpenTriggers={() => setTriggers(true)} />
        <section className="drawer-section" aria-label="Triggers">
          <h3>Triggers</h3>
          <Button onClick={() => setTriggers(true)}>Configure triggers</Button>
        </section>
        <HomeView bot={detail.id} />
        <SkillsView botId={detail.id} />
        <ExecutionAccess bot={detail.id} />
        <McpView botId={detail.id} />
        <ApprovalRulesView bot={detail.id} />
        <CommandsActivity botId={detail.id} />
        <ConnectionActivity bot={detail.id} />
        <WorkView bot={detail.id} />
        <section className="drawer-section" aria-label="Delete">
          <h3>Delete</h3>
          <Button variant="danger" icon={Trash2} onClick={() => void askDelete()}>Delete bot…</Button>
        </section>
      </DrawerReads>
      {impact && <DeleteBotDialog detail={detail} impact={impact} onClose={closeDelete} />}
    </aside>
  );
}
