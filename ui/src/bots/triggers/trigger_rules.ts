// The trigger editor's rules: binding a config to a source, the events each
// kind offers, the form's normalisation and limits, and skill citations. They
// repeat the backend's checks so a problem shows before saving.
import type { CatalogView, ConnectionKind, TriggerConfig, TriggerEventKind, TriggerSource, TriggerStatus, WebhookPayloadConfig } from "../../ipc/generated";

export type TriggerKind = "githubEvents" | "generic";

export const PULL_EVENTS: readonly TriggerEventKind[] = [
  "github.pull_request.opened",
  "github.pull_request.reopened",
  "github.pull_request.synchronize",
  "github.pull_request.ready_for_review",
];

export const EVENTS_BY_KIND: Record<TriggerKind, readonly TriggerEventKind[]> = {
  githubEvents: [...PULL_EVENTS, "github.workflow_run.failed"],
  generic: ["webhook.received"],
};

export const EVENT_LABELS: Record<TriggerEventKind, string> = {
  "github.pull_request.opened": "Pull request opened",
  "github.pull_request.reopened": "Pull request reopened",
  "github.pull_request.synchronize": "Pull request updated",
  "github.pull_request.ready_for_review": "Pull request ready for review",
  "github.workflow_run.failed": "Workflow failed",
  "webhook.received": "Webhook received",
};

export const RUN_STATE_LABELS: Record<TriggerStatus, string> = {
  queued: "Queued",
  running: "Running",
  succeeded: "Completed",
  failed: "Failed",
  interrupted: "Interrupted",
  skipped: "Skipped",
};

export const LIMITS_TEXT = "Shorten the name, filters, test profile name, or instructions before saving.";
export const SOURCE_GONE = "The previous source is no longer connected.";
export const SOURCE_INACTIVE = "Enable this source under Connections before enabling the trigger.";
export const ID_HINT = "Match the ID ending to the webhook URL in Connections.";

const isKind = (kind: ConnectionKind): kind is TriggerKind => kind === "githubEvents" || kind === "generic";

/// The sources whose kind has events to offer.
export function usableSources(sources: readonly TriggerSource[]): TriggerSource[] {
  return sources.filter((s) => isKind(s.kind));
}

export const utf8Bytes = (text: string): number => new TextEncoder().encode(text).length;

export const hasPullEventsOnly = (events: readonly TriggerEventKind[]): boolean =>
  events.length > 0 && events.every((e) => PULL_EVENTS.includes(e));

export const branchApplies = (events: readonly TriggerEventKind[]): boolean =>
  events.length > 0 && !events.includes("webhook.received");

/// Binds the config to a source (or to none), dropping what belonged to the old one.
export function bindToSource(config: TriggerConfig, source: TriggerSource | null, kind: TriggerKind | null = null): TriggerConfig {
  const offered = kind ?? (source && isKind(source.kind) ? source.kind : null);
  const events = offered && EVENTS_BY_KIND[offered].length === 1 ? [...EVENTS_BY_KIND[offered]] : [];
  const bound: TriggerConfig = {
    ...config,
    sourceId: source?.id ?? "",
    events,
    targetBranch: null,
    label: null,
    checkProfile: null,
    ignoreDrafts: false,
    allowPublish: false,
  };
  delete bound.webhookPayload;
  return bound;
}

/// A blank trigger, bound when the bot has exactly one usable source.
export function newConfig(sources: readonly TriggerSource[]): TriggerConfig {
  const blank: TriggerConfig = {
    name: "", sourceId: "", events: [], targetBranch: null, label: null, ignoreDrafts: false,
    instructions: "", skill: null, allowPublish: false, checkProfile: null,
  };
  const usable = usableSources(sources);
  return usable.length === 1 ? bindToSource(blank, usable[0]) : blank;
}

/// The kind the editor shows when it opens.
export function initialKind(config: TriggerConfig, sources: readonly TriggerSource[]): TriggerKind | null {
  const source = sources.find((s) => s.id === config.sourceId);
  if (source && isKind(source.kind)) return source.kind;
  if (config.events.length > 0) return config.events.includes("webhook.received") ? "generic" : "githubEvents";
  const kinds = [...new Set(usableSources(sources).map((s) => s.kind as TriggerKind))];
  return kinds.length === 1 ? kinds[0] : null;
}

/// Names for a list of sources: a shared label gets the id's ending, or the whole id where endings clash.
export function sourceChoiceLabels(sources: readonly TriggerSource[]): { labels: Map<string, string>; ambiguous: boolean } {
  const labels = new Map<string, string>();
  let ambiguous = false;
  for (const s of sources) {
    const others = sources.filter((o) => o !== s);
    if (!others.some((o) => o.label === s.label)) {
      labels.set(s.id, s.label);
      continue;
    }
    ambiguous = true;
    const ending = s.id.slice(-8);
    const clash = others.some((o) => o.id.slice(-8) === ending);
    labels.set(s.id, `${s.label} · ${clash ? s.id : `…${ending}`}`);
  }
  return { labels, ambiguous };
}

/// The connections a trigger can take its events from, each by the name the
/// Connections panel gives it; names that two connections share get the id's ending.
export function connectionNames(sources: readonly TriggerSource[]): { labels: Map<string, string>; ambiguous: boolean } {
  return sourceChoiceLabels(usableSources(sources).map((s) =>
    ({ ...s, label: s.kind === "githubEvents" ? `${s.label} · GitHub events` : s.label })));
}

/// The kind of events the editor offers: its connection's, else what the config or the bot's sources imply.
export function editorKind(config: TriggerConfig, sources: readonly TriggerSource[]): TriggerKind | null {
  const source = sources.find((s) => s.id === config.sourceId);
  if (source) return isKind(source.kind) ? source.kind : null;
  return initialKind(config, sources);
}

/// A trigger's source as the list shows it.
export function sourceSummary(sourceId: string, sources: readonly TriggerSource[]): string {
  const source = sources.find((s) => s.id === sourceId);
  if (!source) return "Source unavailable";
  return source.active ? source.label : `${source.label} · Source paused`;
}

/// Adds or removes one event, then drops the fields the new list no longer allows.
export function toggleEvent(config: TriggerConfig, event: TriggerEventKind, on: boolean, offered: readonly TriggerEventKind[]): TriggerConfig {
  const events = on
    ? offered.filter((e) => e === event || config.events.includes(e))
    : config.events.filter((e) => e !== event);
  const pull = hasPullEventsOnly(events);
  return {
    ...config,
    events,
    targetBranch: branchApplies(events) ? config.targetBranch : null,
    label: pull ? config.label : null,
    ignoreDrafts: pull ? config.ignoreDrafts : false,
    allowPublish: pull ? config.allowPublish : false,
    checkProfile: pull ? config.checkProfile : null,
  };
}

const trimmedOrNull = (text: string | null): string | null => {
  const t = (text ?? "").trim();
  return t === "" ? null : t;
};

/// The config as "save" sends it: `payload` is the editor's webhook payload (null for none).
export function normaliseConfig(config: TriggerConfig, payload: WebhookPayloadConfig | null): TriggerConfig {
  const events = [...new Set(config.events)];
  const pull = hasPullEventsOnly(events);
  const out: TriggerConfig = {
    name: config.name.trim(),
    sourceId: config.sourceId,
    events,
    targetBranch: branchApplies(events) ? trimmedOrNull(config.targetBranch) : null,
    label: pull ? trimmedOrNull(config.label) : null,
    ignoreDrafts: pull ? config.ignoreDrafts : false,
    instructions: config.instructions.trim(),
    skill: null,
    allowPublish: pull ? config.allowPublish : false,
    checkProfile: pull ? trimmedOrNull(config.checkProfile) : null,
  };
  if (payload && events.includes("webhook.received")) out.webhookPayload = payload;
  return out;
}

const BYTE_LIMITS: ReadonlyArray<[keyof TriggerConfig, number]> = [
  ["name", 64], ["targetBranch", 200], ["label", 120], ["checkProfile", 64], ["instructions", 8192],
];

/// Whether any text of a normalised config is over its byte limit.
export function overLimits(config: TriggerConfig): boolean {
  return BYTE_LIMITS.some(([key, limit]) => {
    const value = config[key];
    return typeof value === "string" && utf8Bytes(value) > limit;
  });
}

/// Whether every event is one the source's kind offers.
export function eventsFitSource(config: TriggerConfig, sources: readonly TriggerSource[]): boolean {
  const source = sources.find((s) => s.id === config.sourceId);
  if (!source || !isKind(source.kind) || config.events.length === 0) return false;
  const offered = EVENTS_BY_KIND[source.kind];
  return config.events.every((e) => offered.includes(e));
}

// ---- skill citations ----

const SKILL_NAME = /^[a-z0-9-]{1,64}$/;

/// The `skill://` names in instructions, in order and distinct; `invalid` when one is not a valid name.
export function citedSkills(instructions: string): { names: string[]; invalid: boolean } {
  const names: string[] = [];
  for (const raw of instructions.split(/\s+/u)) {
    const word = raw.replace(/^[([]+/, "");
    const prefix = word.startsWith("skill://") ? "skill://" : word.startsWith("skil://") ? "skil://" : null;
    if (prefix === null) continue;
    const name = word.slice(prefix.length).replace(/[,.;:!?\])]+$/, "");
    if (!SKILL_NAME.test(name)) return { names, invalid: true };
    if (!names.includes(name)) names.push(name);
  }
  return { names, invalid: false };
}

/// What the editor knows of the bot's enabled skills.
export type SkillsState = { status: "loading" } | { status: "failed" } | { status: "loaded"; names: readonly string[] };

export const SKILLS_FAILED = "Could not load skills. You can still save without a skill.";
export const SKILLS_LOADING = "Loading skills…";

/// The problem shown under the instructions, or null.
export function skillProblem(instructions: string, skills: SkillsState): string | null {
  const cited = citedSkills(instructions);
  if (cited.invalid) return "Complete the skill link or remove it from these instructions.";
  if (cited.names.length > 4) return "Use up to four skills in these instructions.";
  if (cited.names.length === 0) return null;
  if (skills.status === "loading") return SKILLS_LOADING;
  if (skills.status === "failed") return SKILLS_FAILED;
  const missing = cited.names.find((n) => !skills.names.includes(n));
  return missing === undefined ? null : `Enable ${missing} on this bot or remove its link.`;
}

/// A stored config as the form edits it: its `skill` becomes a `skill://` line of the instructions.
export function openConfig(stored: TriggerConfig): TriggerConfig {
  const form = { ...stored, skill: null };
  const skill = stored.skill;
  if (skill && !citedSkills(stored.instructions).names.includes(skill)) {
    form.instructions = stored.instructions === "" ? `skill://${skill}` : `${stored.instructions}\n\nskill://${skill}`;
  }
  return form;
}

/// Whether "save" may be sent for this normalised config.
export function canSave(config: TriggerConfig, sources: readonly TriggerSource[], payloadValid: boolean, problem: string | null): boolean {
  return config.name !== "" && config.instructions !== "" && !overLimits(config) && eventsFitSource(config, sources)
    && payloadValid && problem === null;
}

/// Whether a trigger on this source may post review comments: asked for, or allowed by the connection's repository.
export function publishingAllowed(config: TriggerConfig, sources: readonly TriggerSource[], commentRepos: readonly string[]): boolean {
  return config.allowPublish || (isCommentRepository(config.sourceId, sources, commentRepos) && config.events.some((e) => PULL_EVENTS.includes(e)));
}

export function isCommentRepository(sourceId: string, sources: readonly TriggerSource[], commentRepos: readonly string[]): boolean {
  const source = sources.find((s) => s.id === sourceId);
  if (!source || source.kind !== "githubEvents") return false;
  const label = source.label.toLowerCase();
  return commentRepos.some((r) => r.toLowerCase() === label);
}

/// One row's summary under its name.
export function triggerSummary(config: TriggerConfig, sources: readonly TriggerSource[], commentRepos: readonly string[]): string {
  const parts = [sourceSummary(config.sourceId, sources), ...config.events.map((e) => EVENT_LABELS[e])];
  if (publishingAllowed(config, sources, commentRepos)) parts.push("GitHub review comments allowed");
  if (config.checkProfile) parts.push(`Test profile: ${config.checkProfile}`);
  return parts.join(" · ");
}

/// The repositories where the bot's official GitHub account already may post review comments.
export function commentRepositories(catalog: CatalogView): string[] {
  return catalog.accounts.filter((a) => a.officialGithub).flatMap((a) => a.grants.filter((g) => g.canComment).map((g) => g.label));
}
