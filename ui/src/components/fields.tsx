// Labelled text fields and selects with their hint and error texts.
import { useId, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes, type TextareaHTMLAttributes } from "react";
import "./components.css";

interface FieldText {
  label: string;
  /// The label is read out but not shown: the placeholder or the row says it.
  hideLabel?: boolean;
  hint?: string;
  /// Shown under the field in red, and tied to it as its error message.
  error?: string | null;
  className?: string;
}

function Field(props: FieldText & { id: string; children: ReactNode }) {
  return (
    <div className={`field ${props.className ?? ""}`.trim()}>
      <label htmlFor={props.id} className={props.hideLabel ? "visually-hidden" : "field-label"}>{props.label}</label>
      {props.children}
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

type Own = keyof FieldText | "id" | "role";

/// A labelled one-line text field; `multiline` makes it a text area.
export function TextField(props: FieldText & (
  | ({ multiline?: false } & Omit<InputHTMLAttributes<HTMLInputElement>, Own>)
  | ({ multiline: true } & Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, Own>)
)) {
  const id = useId();
  const { label, hideLabel, hint, error, className, multiline, ...native } = props;
  const text = { label, hideLabel, hint, error, className };
  return (
    <Field {...text} id={id}>
      {multiline
        ? <textarea {...(native as TextareaHTMLAttributes<HTMLTextAreaElement>)} {...described(id, text)} />
        : <input {...(native as InputHTMLAttributes<HTMLInputElement>)} {...described(id, text)} />}
    </Field>
  );
}

export interface SelectOption {
  value: string;
  label: string;
}

/// A labelled choice among `options`.
export function Select(props: FieldText & { options: SelectOption[] } & Omit<SelectHTMLAttributes<HTMLSelectElement>, Own>) {
  const id = useId();
  const { label, hideLabel, hint, error, className, options, ...native } = props;
  const text = { label, hideLabel, hint, error, className };
  return (
    <Field {...text} id={id}>
      <select {...native} {...described(id, text)}>
        {options.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
      </select>
    </Field>
  );
}
