// Settings controls bound to one member each. A field shows its hint, or
// after a failed save the failure text without its "key: " prefix.
import { useState, type ReactNode } from "react";
import { Minus, Plus } from "lucide-react";
import { errorText } from "../ipc/ipc-result";
import type { AppConfig } from "../ipc/generated";
import { showToast, toastError } from "../toasts/toasts";
import { fieldErrorText, settings, undoChange, type ConfigChange } from "./settings_store";
import { Button, IconButton } from "../components/Button";

export type SaveMode = { queued: true; notice?: UndoNotice } | { queued: false; shown: AppConfig };

export interface UndoNotice {
  saved: string;
  undone: string;
  changedAgain: string;
}

export const TERMINAL_NOTICE: UndoNotice = {
  saved: "Terminal setting saved",
  undone: "Change undone",
  changedAgain: "This setting has already changed again",
};

/// Runs a save for a field and keeps its error, or shows it as a notice titled
/// `failureNotice` when given; `busy` while it runs.
export function useFieldSave(mode: SaveMode) {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const run = async (change: ConfigChange, failureNotice?: string) => {
    setBusy(true);
    try {
      if (mode.queued) {
        const outcome = await settings.enqueue(change);
        setError(null);
        const notice = mode.notice;
        if (outcome.saved && notice) {
          showToast({
            kind: "info",
            key: "settings-undo",
            title: notice.saved,
            action: {
              label: "Undo",
              run: () =>
                undoChange(settings, outcome).then(
                  (ok) => showToast({ kind: "info", key: "settings-undo", title: ok ? notice.undone : notice.changedAgain }),
                  (e) => showToast({ kind: "error", key: "settings-undo", title: fieldErrorText(errorText(e)) }),
                ),
            },
          });
        }
      } else {
        await settings.saveDirect(mode.shown, change);
        setError(null);
      }
    } catch (e) {
      if (failureNotice) {
        setError(null);
        toastError(failureNotice, fieldErrorText(errorText(e)));
      } else {
        setError(fieldErrorText(errorText(e)));
      }
    } finally {
      setBusy(false);
    }
  };
  return { error, busy, run, clearError: () => setError(null) };
}

interface Base {
  id: string;
  label: string;
  hint?: ReactNode;
  disabled: boolean;
  error: string | null;
}

export function FieldShell(props: Base & { children: ReactNode; reset?: () => void; inline?: boolean }) {
  return (
    <div className={`setting${props.inline ? " inline" : ""}`} id={props.id} data-setting>
      <div className="setting-main">
        <label htmlFor={`${props.id}-input`} className="setting-label">{props.label}</label>
        <div className="setting-control">{props.children}</div>
      </div>
      {props.error ? (
        <p className="field-error" role="alert">{props.error}</p>
      ) : (
        props.hint && <p className="hint">{props.hint}</p>
      )}
      {props.reset && (
        <Button variant="link" disabled={props.disabled} onClick={props.reset}>Reset to default</Button>
      )}
    </div>
  );
}

export function SwitchField(props: Omit<Base, "error"> & { value: boolean; mode: SaveMode; change: (on: boolean) => ConfigChange }) {
  const f = useFieldSave(props.mode);
  return (
    <FieldShell {...props} error={f.error} inline>
      <input
        id={`${props.id}-input`}
        type="checkbox"
        role="switch"
        checked={props.value}
        disabled={props.disabled}
        onChange={(e) => void f.run(props.change(e.currentTarget.checked))}
      />
    </FieldShell>
  );
}

export interface Choice<T> {
  label: string;
  value: T;
}

export function ChoiceField<T>(props: Omit<Base, "error"> & {
  value: T;
  defaultValue: T;
  choices: Choice<T>[];
  mode: SaveMode;
  change: (v: T) => ConfigChange;
  /// For values that ask first: `ask` answers whether to save, and a failure
  /// of the confirmed save shows as the notice `failure`, not under the field.
  confirm?: { needed: (v: T) => boolean; ask: () => Promise<boolean>; failure: string };
  custom?: { label: string; placeholder: string };
}) {
  const f = useFieldSave(props.mode);
  const key = (v: T) => JSON.stringify(v);
  const listed = props.choices.some((c) => key(c.value) === key(props.value));
  const isCustomValue = !!props.custom && !listed && props.value !== null;
  const [customOpen, setCustomOpen] = useState(false);
  // Follows the value when it changes from outside (Undo, a hand edit), so leaving the input never saves an old text back.
  const current = isCustomValue ? String(props.value) : "";
  const [text, setText] = useState(current);
  const [last, setLast] = useState(current);
  if (current !== last) {
    setLast(current);
    setText(current);
  }
  const choices = !props.custom && !listed ? [...props.choices, { label: String(props.value), value: props.value }] : props.choices;
  const commit = async (v: T) => {
    if (key(v) === key(props.value)) return f.clearError();
    const confirm = props.confirm?.needed(v) ? props.confirm : undefined;
    if (confirm && !(await confirm.ask())) return;
    await f.run(props.change(v), confirm?.failure);
  };
  const showCustom = customOpen || isCustomValue;
  const selectValue = showCustom ? "__custom__" : String(choices.findIndex((c) => key(c.value) === key(props.value)));
  return (
    <FieldShell
      {...props}
      error={f.error}
      reset={key(props.value) !== key(props.defaultValue) ? () => void commit(props.defaultValue) : undefined}
    >
      <select
        id={`${props.id}-input`}
        value={selectValue}
        disabled={props.disabled || f.busy}
        onChange={(e) => {
          if (e.currentTarget.value === "__custom__") {
            setCustomOpen(true);
            return;
          }
          setCustomOpen(false);
          void commit(choices[Number(e.currentTarget.value)].value);
        }}
      >
        {choices.map((c, i) => (
          <option key={i} value={String(i)}>{c.label}</option>
        ))}
        {props.custom && <option value="__custom__">{props.custom.label}</option>}
      </select>
      {showCustom && props.custom && (
        <input
          aria-label={props.label}
          placeholder={props.custom.placeholder}
          value={text}
          disabled={props.disabled}
          onChange={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
          onBlur={() => {
            const t = text.trim();
            if (t) void commit(t as T);
            else if (isCustomValue) void commit(null as T);
            else f.clearError();
          }}
        />
      )}
    </FieldShell>
  );
}

export function StepperField(props: Omit<Base, "error"> & {
  value: number;
  defaultValue?: number;
  min: number;
  max: number;
  mode: SaveMode;
  change: (v: number) => ConfigChange;
}) {
  const f = useFieldSave(props.mode);
  const step = (d: number) => {
    const v = Math.min(props.max, Math.max(props.min, props.value + d));
    if (v !== props.value) void f.run(props.change(v));
  };
  const off = props.disabled || f.busy;
  return (
    <FieldShell
      {...props}
      error={f.error}
      reset={props.defaultValue !== undefined && props.value !== props.defaultValue ? () => void f.run(props.change(props.defaultValue!)) : undefined}
    >
      <div className="stepper">
        <IconButton icon={Minus} label="Decrease" disabled={off || props.value <= props.min} onClick={() => step(-1)} />
        <output id={`${props.id}-input`} aria-live="polite">{props.value}</output>
        <IconButton icon={Plus} label="Increase" disabled={off || props.value >= props.max} onClick={() => step(1)} />
      </div>
    </FieldShell>
  );
}

export function TextField(props: Omit<Base, "error"> & {
  value: string | null;
  placeholder?: string;
  multiline?: boolean;
  mode: SaveMode;
  change: (v: string | null) => ConfigChange;
  /// Shows the text as typed; parse turns it into the member's value.
  format?: (v: string | null) => string;
}) {
  const f = useFieldSave(props.mode);
  const shown = props.format ? props.format(props.value) : (props.value ?? "");
  const [text, setText] = useState(shown);
  const [last, setLast] = useState(shown);
  if (shown !== last) {
    setLast(shown);
    setText(shown);
  }
  const commit = () => {
    if (props.format) {
      if (text === shown) return f.clearError();
      return void f.run(props.change(text));
    }
    const t = text.trim();
    const v = t === "" ? null : t;
    if (v === props.value) return f.clearError();
    void f.run(props.change(v));
  };
  const common = {
    id: `${props.id}-input`,
    value: text,
    placeholder: props.placeholder,
    disabled: props.disabled,
    onBlur: commit,
  };
  return (
    <FieldShell {...props} error={f.error} reset={!props.format && props.value !== null ? () => void f.run(props.change(null)) : undefined}>
      {props.multiline ? (
        <textarea {...common} rows={4} onChange={(e) => setText(e.currentTarget.value)} />
      ) : (
        <input {...common} onChange={(e) => setText(e.currentTarget.value)} onKeyDown={(e) => e.key === "Enter" && commit()} />
      )}
    </FieldShell>
  );
}
