// The form of one trigger: where its events come from, which events and
// filters, what it may do on GitHub, and what the bot is told.
import { useEffect, useState } from "react";
import { Button } from "../../components/Button";
import { Checkbox, Select, TextField } from "../../components/fields";
import { SectionHead } from "../../components/SectionHead";
import type { TriggerConfig, TriggerSource, TriggerView } from "../../ipc/generated";
import { skillsApi } from "../skills_api";
import { draftOfFilter, payloadOfDrafts } from "./payload_rules";
import { PayloadEditor, type PayloadDrafts } from "./PayloadEditor";
import { SkillSuggestions, type LoadedSkills } from "./SkillSuggestions";
import {
  bindToSource, branchApplies, canSave, connectionNames, editorKind, EVENT_LABELS, EVENTS_BY_KIND, hasPullEventsOnly, ID_HINT,
  isCommentRepository, LIMITS_TEXT, newConfig, normaliseConfig, openConfig, overLimits, skillProblem, SOURCE_GONE,
  SOURCE_INACTIVE, toggleEvent, usableSources, type SkillsState,
} from "./trigger_rules";

type Props = {
  botId: string;
  row: TriggerView | null;
  sources: TriggerSource[];
  commentRepos: string[];
  busy: boolean;
  error: string | null;
  onSave: (id: string | null, config: TriggerConfig) => void;
  onCancel: () => void;
};

function skillsState(skills: LoadedSkills): SkillsState {
  if (skills === "loading" || skills === "failed") return { status: skills };
  return { status: "loaded", names: skills.filter((s) => s.enabled).map((s) => s.name) };
}

function filterSummary(config: TriggerConfig): string {
  const parts = [config.targetBranch?.trim(), config.label?.trim(), config.ignoreDrafts ? "No drafts" : ""].filter(Boolean);
  return parts.length === 0 ? "None" : parts.join(" · ");
}

export function TriggerEditor({ botId, row, sources, commentRepos, busy, error, onSave, onCancel }: Props) {
  const [config, setConfig] = useState<TriggerConfig>(() => (row ? openConfig(row.config) : newConfig(sources)));
  const [drafts, setDrafts] = useState<PayloadDrafts>(() => ({
    filters: row?.config.webhookPayload?.filters.map(draftOfFilter) ?? [],
    contextPaths: row?.config.webhookPayload?.contextPaths ?? [],
  }));
  const [skills, setSkills] = useState<LoadedSkills>("loading");
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [permissionsOpen, setPermissionsOpen] = useState(false);

  useEffect(() => {
    let live = true;
    skillsApi.inventory(botId).then((list) => live && setSkills(list), () => live && setSkills("failed"));
    return () => { live = false; };
  }, [botId]);

  const rebind = (next: TriggerConfig) => {
    if (next.sourceId !== config.sourceId) setDrafts({ filters: [], contextPaths: [] });
    setConfig(next);
  };
  const set = (patch: Partial<TriggerConfig>) => setConfig({ ...config, ...patch });

  const source = sources.find((s) => s.id === config.sourceId) ?? null;
  const kind = editorKind(config, sources);
  const offered = kind ? EVENTS_BY_KIND[kind] : [];
  const usable = usableSources(sources);
  const names = connectionNames(sources);
  const payload = payloadOfDrafts(drafts.filters, drafts.contextPaths);
  const usesPayload = config.events.includes("webhook.received");
  const normalised = normaliseConfig(config, payload === "invalid" ? null : payload);
  const problem = skillProblem(config.instructions, skillsState(skills));
  const tooLong = overLimits(normalised);
  const savable = !busy && canSave(normalised, sources, !usesPayload || payload !== "invalid", problem);
  const pull = hasPullEventsOnly(config.events);
  const branch = branchApplies(config.events);
  const commentRepo = isCommentRepository(config.sourceId, sources, commentRepos);
  const enabledCount = (config.allowPublish || commentRepo ? 1 : 0) + (config.checkProfile?.trim() ? 1 : 0);

  return (
    <form className="trigger-editor" onSubmit={(e) => { e.preventDefault(); if (savable) onSave(row?.id ?? null, normalised); }}>
      <TextField label="Name" placeholder="e.g. Triage a support event" value={config.name} onInput={(e) => set({ name: e.currentTarget.value })} />
      <fieldset className="trigger-section">
        <legend>When it runs</legend>
        <Select label="Connection" hint={names.ambiguous ? ID_HINT : undefined} value={source && names.labels.has(source.id) ? source.id : ""}
          options={[{ value: "", label: "Choose a connection", disabled: true }, ...usable.map((s) => ({ value: s.id, label: names.labels.get(s.id)! }))]}
          onChange={(e) => {
            const chosen = usable.find((s) => s.id === e.currentTarget.value);
            if (chosen && chosen.id !== config.sourceId) rebind(bindToSource(config, chosen));
          }} />
        {config.sourceId !== "" && !source && <p className="field-error">{SOURCE_GONE}</p>}
        {source && !source.active && <p className="hint">{SOURCE_INACTIVE}</p>}
        {offered.length > 0 && (
          <div className="field" role="group" aria-label="Events">
            <span className="field-label">Events</span>
            {offered.map((e) => (
              <Checkbox key={e} label={EVENT_LABELS[e]} checked={config.events.includes(e)}
                onCheckedChange={(on) => setConfig(toggleEvent(config, e, on, offered))} />
            ))}
            <p className="hint">{config.events.length === 0 ? "Select at least one event." : `${config.events.length} selected`}</p>
          </div>
        )}
        {(branch || pull) && (
          <section className="trigger-section" aria-label="Optional filters">
            <SectionHead title="Optional filters" open={filtersOpen} onToggle={() => setFiltersOpen(!filtersOpen)} summary={filterSummary(config)} />
            {filtersOpen && (
              <>
                {branch && (
                  <TextField label="Branch" placeholder="e.g. main" hint="PR target branch or workflow branch." value={config.targetBranch ?? ""}
                    onInput={(e) => set({ targetBranch: e.currentTarget.value })} />
                )}
                {pull && (
                  <>
                    <TextField label="Pull request label" placeholder="e.g. needs-review" value={config.label ?? ""}
                      onInput={(e) => set({ label: e.currentTarget.value })} />
                    <Checkbox label="Ignore draft pull requests" checked={config.ignoreDrafts} onCheckedChange={(on) => set({ ignoreDrafts: on })} />
                  </>
                )}
              </>
            )}
          </section>
        )}
        {usesPayload && <PayloadEditor drafts={drafts} onChange={setDrafts} />}
      </fieldset>
      {pull && (
        <section className="trigger-section" aria-label="GitHub permissions">
          <SectionHead title="GitHub permissions" open={permissionsOpen} onToggle={() => setPermissionsOpen(!permissionsOpen)}
            summary={enabledCount === 0 ? "Read only" : `${enabledCount} enabled`} />
          {permissionsOpen && (
            <>
              {commentRepo ? (
                <p className="hint">The GitHub connection already allows review comments in this repository. To post one, ask for it in the trigger instructions.</p>
              ) : (
                <>
                  <Checkbox label="Allow GitHub review comments" checked={config.allowPublish} onCheckedChange={(on) => set({ allowPublish: on })} />
                  <p className="hint">Requires a GitHub App with review access. The bot cannot approve or merge.</p>
                </>
              )}
              <TextField label="Isolated test profile" placeholder="e.g. review-tests" maxLength={64}
                hint="Use a profile configured on this host. Leave blank to disable tests." value={config.checkProfile ?? ""}
                onInput={(e) => set({ checkProfile: e.currentTarget.value })} />
            </>
          )}
        </section>
      )}
      <SkillSuggestions value={config.instructions} onChange={(instructions) => set({ instructions })} skills={skills} problem={problem} />
      {tooLong && <p className="field-error">{LIMITS_TEXT}</p>}
      {error && <p className="field-error" role="alert">{error}</p>}
      <div className="trigger-actions">
        <Button onClick={onCancel}>Cancel</Button>
        <Button type="submit" variant="primary" disabled={!savable}>{row ? "Save trigger" : "Save"}</Button>
      </div>
    </form>
  );
}
