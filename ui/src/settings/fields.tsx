// Settings controls bound to one member each. A field shows its hint, or
// after a failed save the failure text without its "key: " prefix.
import { useState, type ReactNode } from "react";
import { errorText } from "../ipc/ipc-result";
import type { AppConfig } from "../ipc/generated";
import { showToast, toastError } from "../toasts/toasts";
import { fieldErrorText, settings, undoChange, type ConfigChange } from "./settings_store";
import { Button } from "../components/Button";
import { Select, Stepper, Switch, TextField } from "../components/fields";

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

/// One setting's row, found by its `id`: its field, then a reset link when given.
export function SettingRow(props: { id: string; disabled: boolean; reset?: () => void; children: ReactNode }) {
  return (
    <div className="setting" id={props.id} data-setting>
      {props.children}
      {props.reset && (
        <Button variant="link" disabled={props.disabled} onClick={props.reset}>Reset to default</Button>
      )}
    </div>
  );
}

// The shared field's texts for a setting: the failure text takes the hint's place.
function fieldText(props: Base) {
  return { id: `${props.id}-input`, label: props.label, hint: props.error ? undefined : props.hint, error: props.error };
}

export function SwitchField(props: Omit<Base, "error"> & { value: boolean; mode: SaveMode; change: (on: boolean) => ConfigChange }) {
  const f = useFieldSave(props.mode);
  return (
    <SettingRow id={props.id} disabled={props.disabled}>
      <Switch {...fieldText({ ...props, error: f.error })} checked={props.value} disabled={props.disabled}
        onCheckedChange={(on) => void f.run(props.change(on))} />
    </SettingRow>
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
  const options = choices.map((c, i) => ({ value: String(i), label: c.label }));
  const custom = showCustom && props.custom && (
    <TextField
      label={props.label}
      hideLabel
      placeholder={props.custom.placeholder}
      value={text}
      disabled={props.disabled}
      onChange={(e) => setText(e.currentTarget.value)}
      onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
      onBlur={() => {
        const t = text.trim();
        if (t) void commit(t as T);
        else if (isCustomValue) void commit(null as T);
        else f.clearError();
      }}
    />
  );
  return (
    <SettingRow id={props.id} disabled={props.disabled}
      reset={key(props.value) !== key(props.defaultValue) ? () => void commit(props.defaultValue) : undefined}>
      <Select
        {...fieldText({ ...props, error: f.error })}
        inline
        beside={custom}
        options={props.custom ? [...options, { value: "__custom__", label: props.custom.label }] : options}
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
      />
    </SettingRow>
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
  return (
    <SettingRow id={props.id} disabled={props.disabled}
      reset={props.defaultValue !== undefined && props.value !== props.defaultValue ? () => void f.run(props.change(props.defaultValue!)) : undefined}>
      <Stepper {...fieldText({ ...props, error: f.error })} inline value={props.value} min={props.min} max={props.max}
        disabled={props.disabled || f.busy} onStep={(v) => void f.run(props.change(v))} />
    </SettingRow>
  );
}

export function SettingTextField(props: Omit<Base, "error"> & {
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
    ...fieldText({ ...props, error: f.error }),
    value: text,
    placeholder: props.placeholder,
    disabled: props.disabled,
    onBlur: commit,
  };
  return (
    <SettingRow id={props.id} disabled={props.disabled} reset={!props.format && props.value !== null ? () => void f.run(props.change(null)) : undefined}>
      {props.multiline ? (
        <TextField multiline {...common} rows={4} onChange={(e) => setText(e.currentTarget.value)} />
      ) : (
        <TextField {...common} inline onChange={(e) => setText(e.currentTarget.value)} onKeyDown={(e) => e.key === "Enter" && commit()} />
      )}
    </SettingRow>
  );
}
