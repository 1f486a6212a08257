// The webhook payload section of a trigger on a signed webhook: an example to
// learn the fields from (kept only here), the filters, the context fields, and
// a preview of what a delivery would do.
import { useMemo, useState } from "react";
import { Trash2 } from "lucide-react";
import { Button, IconButton } from "../../components/Button";
import { Checkbox, Select, TextField } from "../../components/fields";
import { SectionHead } from "../../components/SectionHead";
import {
  contextValid, displayPath, evaluatePayload, filtersValid, MAX_CONTEXT, MAX_FILTERS, newFilterDraft, OPS, PAYLOAD_INVALID,
  parseSample, payloadOfDrafts, payloadSummary, SAMPLE_REFUSED, sampleFields, VALUE_TYPES, withValueType,
  type FilterDraft, type JsonObject, type SampleField, type ValueType,
} from "./payload_rules";

const STEPS = ["Example", "Filters", "Context", "Preview"] as const;

export interface PayloadDrafts {
  filters: FilterDraft[];
  contextPaths: string[];
}

type Props = { drafts: PayloadDrafts; onChange: (drafts: PayloadDrafts) => void };

function ExampleStep({ text, setText, use, skip }: { text: string; setText: (t: string) => void; use: (s: JsonObject) => void; skip: () => void }) {
  const parsed = text.trim() === "" ? null : parseSample(text);
  const sample = parsed && "sample" in parsed ? parsed.sample : null;
  const count = sample ? sampleFields(sample).length : 0;
  return (
    <div className="trigger-step">
      <TextField multiline rows={6} label="Example payload" hint="Paste a delivery's JSON to pick its fields. It is not saved."
        value={text} error={parsed && "error" in parsed ? parsed.error : null} onInput={(e) => setText(e.currentTarget.value)} />
      {sample && <p className="hint" role="status">{count === 0 ? "No usable fields in this example." : count === 1 ? "1 field found" : `${count} fields found`}</p>}
      <div className="trigger-actions">
        <Button variant="primary" disabled={!sample || count === 0} onClick={() => sample && use(sample)}>Use example</Button>
        <Button onClick={skip}>Continue without example</Button>
      </div>
    </div>
  );
}

function FilterRow({ draft, fields, n, onChange, onRemove }: {
  draft: FilterDraft; fields: SampleField[]; n: number; onChange: (d: FilterDraft) => void; onRemove: () => void;
}) {
  return (
    <li className="trigger-filter" aria-label={`Filter ${n}`}>
      {fields.length > 0 && (
        <Select label="Example field" value={fields.some((f) => f.path === draft.path) ? draft.path : ""}
          options={[{ value: "", label: "Type a path", disabled: true }, ...fields.map((f) => ({ value: f.path, label: displayPath(f.path) }))]}
          onChange={(e) => onChange({ ...draft, path: e.currentTarget.value })} />
      )}
      <TextField label="Field" placeholder="/deploy/status" value={draft.path} onInput={(e) => onChange({ ...draft, path: e.currentTarget.value })} />
      <Select label="Condition" options={OPS.map((o) => ({ value: o.op, label: o.label }))} value={draft.op}
        onChange={(e) => onChange({ ...draft, op: e.currentTarget.value as FilterDraft["op"] })} />
      {draft.op !== "exists" && (
        <>
          <Select label="Value type" options={VALUE_TYPES.map((t) => ({ value: t.type, label: t.label }))} value={draft.type}
            onChange={(e) => onChange(withValueType(draft, e.currentTarget.value as ValueType))} />
          {(draft.type === "string" || draft.type === "number") && (
            <TextField label="Value" value={draft.text} inputMode={draft.type === "number" ? "decimal" : undefined}
              onInput={(e) => onChange({ ...draft, text: e.currentTarget.value })} />
          )}
          {draft.type === "boolean" && (
            <Select label="Value" options={[{ value: "true", label: "true" }, { value: "false", label: "false" }]} value={String(draft.flag)}
              onChange={(e) => onChange({ ...draft, flag: e.currentTarget.value === "true" })} />
          )}
        </>
      )}
      <IconButton icon={Trash2} label="Remove filter" onClick={onRemove} />
    </li>
  );
}

function FiltersStep({ drafts, fields, onChange }: { drafts: FilterDraft[]; fields: SampleField[]; onChange: (d: FilterDraft[]) => void }) {
  return (
    <div className="trigger-step">
      <p className="hint">All filters must match for the bot to run.</p>
      <ul className="trigger-filters">
        {drafts.map((d, i) => (
          <FilterRow key={i} n={i + 1} draft={d} fields={fields}
            onChange={(next) => onChange(drafts.map((x, j) => (j === i ? next : x)))}
            onRemove={() => onChange(drafts.filter((_, j) => j !== i))} />
        ))}
      </ul>
      <Button disabled={drafts.length >= MAX_FILTERS} onClick={() => onChange([...drafts, newFilterDraft()])}>Add filter</Button>
    </div>
  );
}

function ContextStep({ paths, sample, onChange }: { paths: string[]; sample: JsonObject | null; onChange: (p: string[]) => void }) {
  const [search, setSearch] = useState("");
  const full = paths.length >= MAX_CONTEXT;
  if (!sample) {
    return (
      <div className="trigger-step">
        <ul className="trigger-context">
          {paths.map((p, i) => (
            <li key={i}>
              <TextField label={`Context field ${i + 1}`} placeholder="/deploy/service" value={p}
                onInput={(e) => onChange(paths.map((x, j) => (j === i ? e.currentTarget.value : x)))} />
              <IconButton icon={Trash2} label="Remove field" onClick={() => onChange(paths.filter((_, j) => j !== i))} />
            </li>
          ))}
        </ul>
        <Button disabled={full} onClick={() => onChange([...paths, ""])}>Add field</Button>
      </div>
    );
  }
  const scalars = sampleFields(sample).filter((f) => f.scalar);
  const known = new Set(scalars.map((f) => f.path));
  const q = search.trim().toLowerCase();
  const listed = scalars.filter((f) => q === "" || displayPath(f.path).toLowerCase().includes(q));
  const toggle = (path: string, on: boolean) => onChange(on ? [...paths, path] : paths.filter((p) => p !== path));
  return (
    <div className="trigger-step">
      {scalars.length === 0 && <p className="hint">No text, number, boolean or null fields in this example.</p>}
      {scalars.length > 6 && (
        <TextField label="Search fields" hideLabel placeholder="Search fields" type="search" value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
      )}
      <ul className="trigger-context">
        {paths.filter((p) => !known.has(p)).map((p) => (
          <li key={p}>
            <Checkbox label={displayPath(p)} checked onCheckedChange={() => toggle(p, false)} />
            <span className="badge">Not in this example</span>
          </li>
        ))}
        {listed.map((f) => {
          const on = paths.includes(f.path);
          return (
            <li key={f.path}>
              <Checkbox label={displayPath(f.path)} checked={on} disabled={!on && full} onCheckedChange={(v) => toggle(f.path, v)} />
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function PreviewStep({ drafts, sample }: { drafts: PayloadDrafts; sample: JsonObject | null }) {
  const [text, setText] = useState("");
  const parsed = text.trim() === "" ? (sample ? { sample } : null) : parseSample(text);
  const config = payloadOfDrafts(drafts.filters, drafts.contextPaths);
  let outcome = null;
  if (parsed && "sample" in parsed && config !== "invalid") {
    const context = evaluatePayload(config ?? { filters: [], contextPaths: [] }, parsed.sample);
    outcome = context === null ? (
      <>
        <p className="trigger-verdict" role="status">Would not run</p>
        <p className="hint">No data is sent when the trigger doesn't run.</p>
      </>
    ) : (
      <>
        <p className="trigger-verdict" role="status">Would run</p>
        <h5>What the bot would receive</h5>
        {drafts.contextPaths.length === 0 ? <p className="hint">No context fields selected.</p>
          : context.length === 0 ? <p className="hint">None of the selected fields are in this example.</p>
            : <pre className="trigger-context-preview">{JSON.stringify(Object.fromEntries(context), null, 2)}</pre>}
      </>
    );
  }
  return (
    <div className="trigger-step">
      <TextField multiline rows={4} label="Test payload" hint={sample ? "Leave empty to use the example." : undefined} value={text}
        error={parsed && "error" in parsed ? SAMPLE_REFUSED : null} onInput={(e) => setText(e.currentTarget.value)} />
      {config === "invalid" && <p className="field-error">{PAYLOAD_INVALID}</p>}
      {outcome}
    </div>
  );
}

/// The collapsible "Webhook payload" section; the drafts belong to the editor.
export function PayloadEditor({ drafts, onChange }: Props) {
  const [open, setOpen] = useState(false);
  const [step, setStep] = useState(0);
  const [exampleText, setExampleText] = useState("");
  const [sample, setSample] = useState<JsonObject | null>(null);
  const fields = useMemo(() => (sample ? sampleFields(sample) : []), [sample]);
  const stepValid = step === 1 ? filtersValid(drafts.filters) : step === 2 ? contextValid(drafts.contextPaths) : true;
  return (
    <section className="trigger-section" aria-label="Webhook payload">
      <SectionHead title="Webhook payload" open={open} onToggle={() => setOpen(!open)}
        summary={payloadSummary(drafts.filters.length, drafts.contextPaths.length)} />
      {open && (
        <>
          <ol className="trigger-steps">
            {STEPS.map((name, i) => (
              <li key={name}>
                <button type="button" aria-current={i === step ? "step" : undefined} disabled={i > step} onClick={() => setStep(i)}>{name}</button>
              </li>
            ))}
          </ol>
          {step === 0 && (
            <ExampleStep text={exampleText} setText={setExampleText}
              use={(s) => { setSample(s); setStep(1); }} skip={() => { setSample(null); setStep(1); }} />
          )}
          {step === 1 && <FiltersStep drafts={drafts.filters} fields={fields} onChange={(filters) => onChange({ ...drafts, filters })} />}
          {step === 2 && <ContextStep paths={drafts.contextPaths} sample={sample} onChange={(contextPaths) => onChange({ ...drafts, contextPaths })} />}
          {step === 3 && <PreviewStep drafts={drafts} sample={sample} />}
          {(step === 1 || step === 2) && (
            <div className="trigger-actions">
              <Button disabled={!stepValid} onClick={() => setStep(step + 1)}>Continue</Button>
              {!stepValid && <p className="field-error">{PAYLOAD_INVALID}</p>}
            </div>
          )}
        </>
      )}
    </section>
  );
}
