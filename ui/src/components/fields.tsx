// Labelled text fields, selects, switches and steppers with their hint and error texts.
import { useId, type ChangeEvent, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes, type TextareaHTMLAttributes } from "react";
import { Minus, Plus } from "lucide-react";
import { IconButton } from "./Button";
import "./components.css";

interface FieldText {
  label: string;
  /// The label is read out but not shown: the placeholder or the row says it.
  hideLabel?: boolean;
  hint?: ReactNode;
  /// Shown under the field in red, and tied to it as its error message.
  error?: string | null;
  className?: string;
  /// The control's id, for a field others link or scroll to; a fresh one otherwise.
  id?: string;
  /// The label on the left and the control on the right of one row.
  inline?: boolean;
  /// More controls shown beside this one, e.g. a text for a custom choice.
  beside?: ReactNode;
}

function Field(props: FieldText & { id: string; children: ReactNode }) {
  const label = <label htmlFor={props.id} className={props.hideLabel ? "visually-hidden" : "field-label"}>{props.label}</label>;
  const control = props.beside ? <div className="field-control">{props.children}{props.beside}</div> : props.children;
  return (
    <div className={["field", props.inline && "inline", props.className].filter(Boolean).join(" ")}>
      {props.inline ? <div className="field-row">{label}{control}</div> : <>{label}{control}</>}
      {props.hint && <p id={`${props.id}-h`} className="hint">{props.hint}</p>}
      {props.error && <p id={`${props.id}-e`} className="field-error" role="alert">{props.error}</p>}
    </div>
  );
}

// Only what the field has: a caller's own aria-invalid stays when there is no error text.
function described(id: string, f: FieldText) {
  const ids = [f.hint && `${id}-h`, f.error && `${id}-e`].filter(Boolean).join(" ");
  return { id, ...(ids ? { "aria-describedby": ids } : {}), ...(f.error ? { "aria-invalid": true } : {}) };
}

function split<P extends FieldText>(props: P, auto: string) {
  const { label, hideLabel, hint, error, className, id, inline, beside, ...native } = props;
  return { text: { label, hideLabel, hint, error, className, inline, beside, id: id ?? auto }, native };
}

type Own = keyof FieldText | "role";

/// A labelled one-line text field; `multiline` makes it a text area.
export function TextField(props: FieldText & (
  | ({ multiline?: false } & Omit<InputHTMLAttributes<HTMLInputElement>, Own>)
  | ({ multiline: true } & Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, Own>)
)) {
  const { text, native } = split(props, useId());
  const { multiline, ...rest } = native;
  return (
    <Field {...text}>
      {multiline
        ? <textarea {...(rest as TextareaHTMLAttributes<HTMLTextAreaElement>)} {...described(text.id, text)} />
        : <input {...(rest as InputHTMLAttributes<HTMLInputElement>)} {...described(text.id, text)} />}
    </Field>
  );
}

export interface SelectOption {
  value: string;
  label: string;
  /// Shown but not offered.
  disabled?: boolean;
}

/// A labelled choice among `options`.
export function Select(props: FieldText & { options: SelectOption[] } & Omit<SelectHTMLAttributes<HTMLSelectElement>, Own>) {
  const { text, native } = split(props, useId());
  const { options, ...rest } = native;
  return (
    <Field {...text}>
      <select {...rest} {...described(text.id, text)}>
        {options.map((o) => <option key={o.value} value={o.value} disabled={o.disabled}>{o.label}</option>)}
      </select>
    </Field>
  );
}

/// A labelled on/off switch; `onCheckedChange` gets the new state.
export function Switch(props: FieldText & {
  checked: boolean;
  onCheckedChange: (on: boolean) => void;
} & Omit<InputHTMLAttributes<HTMLInputElement>, Own | "type" | "checked" | "onChange" | "onCheckedChange">) {
  const { text, native } = split(props, useId());
  const { onCheckedChange, ...rest } = native;
  return (
    <Field {...text} inline={text.inline ?? true}>
      <input {...rest} type="checkbox" role="switch"
        onChange={(e: ChangeEvent<HTMLInputElement>) => onCheckedChange(e.currentTarget.checked)} {...described(text.id, text)} />
    </Field>
  );
}

/// A labelled whole number between `min` and `max`, changed one step at a time.
export function Stepper(props: FieldText & {
  value: number;
  min: number;
  max: number;
  disabled?: boolean;
  onStep: (value: number) => void;
}) {
  const { text, native } = split(props, useId());
  const step = (d: number) => {
    const v = Math.min(native.max, Math.max(native.min, native.value + d));
    if (v !== native.value) native.onStep(v);
  };
  return (
    <Field {...text}>
      <div className="stepper">
        <IconButton icon={Minus} label="Decrease" disabled={native.disabled || native.value <= native.min} onClick={() => step(-1)} />
        <output aria-live="polite" {...described(text.id, text)}>{native.value}</output>
        <IconButton icon={Plus} label="Increase" disabled={native.disabled || native.value >= native.max} onClick={() => step(1)} />
      </div>
    </Field>
  );
}

type CheckProps = {
  label: ReactNode;
  className?: string;
  onCheckedChange: (on: boolean) => void;
} & Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "role" | "onChange" | "label" | "className" | "onCheckedChange">;

function Check({ type, label, className, onCheckedChange, ...native }: CheckProps & { type: "checkbox" | "radio" }) {
  return (
    <label className={["check", className].filter(Boolean).join(" ")}>
      <input {...native} type={type} onChange={(e: ChangeEvent<HTMLInputElement>) => onCheckedChange(e.currentTarget.checked)} />
      {label}
    </label>
  );
}

/// A checkbox with its label after it, for one of several independent choices.
export function Checkbox(props: CheckProps) {
  return <Check {...props} type="checkbox" />;
}

/// A radio button with its label after it; give the ones of one choice the same `name`.
export function Radio(props: CheckProps) {
  return <Check {...props} type="radio" />;
}
