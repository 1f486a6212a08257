import { useEffect, useId, useRef, type ReactNode } from "react";
import { X } from "lucide-react";
import { Button, IconButton } from "./Button";
import "./components.css";

/// The one main action of a dialog: Enter in its fields runs it too.
export interface DialogAction {
  label: string;
  run: () => void;
  disabled?: boolean;
  /// "danger" for an action that destroys.
  variant?: "primary" | "danger";
}

/// A modal dialog: a title, a body and, when given, Cancel and one primary
/// action under it. Escape and the backdrop close it; the focus starts inside
/// it and goes back to where it was when it closes.
export function Dialog(props: {
  title: string;
  description?: string;
  hideDescription?: boolean;
  onClose: () => void;
  className?: string;
  children: ReactNode;
  primary?: DialogAction;
  /// A "Close" button beside the title, for a dialog that shows and asks nothing.
  closable?: boolean;
}) {
  const primary = props.primary;
  const id = useId();
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const first = ref.current?.querySelector<HTMLElement>("input, textarea, select, button:not([disabled])");
    (first ?? ref.current)?.focus();
    return () => before?.focus?.();
  }, []);
  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div
        ref={ref}
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${id}-t`}
        aria-describedby={props.description ? `${id}-d` : undefined}
        tabIndex={-1}
        className={`dialog ${props.className ?? ""}`}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            props.onClose();
          }
        }}
      >
        <div className="dialog-head">
          <h2 id={`${id}-t`} className="dialog-title">
            {props.title}
          </h2>
          {props.closable && <IconButton icon={X} label="Close" title="Close (Escape)" className="dialog-close" onClick={props.onClose} />}
        </div>
        {props.description && (
          <p id={`${id}-d`} className={props.hideDescription ? "visually-hidden" : "dialog-description"}>
            {props.description}
          </p>
        )}
        {primary ? (
          <form onSubmit={(e) => { e.preventDefault(); if (!primary.disabled) primary.run(); }}>
            {props.children}
            <div className="dialog-buttons">
              <Button onClick={props.onClose}>Cancel</Button>
              <Button type="submit" variant={primary.variant ?? "primary"} disabled={primary.disabled}>{primary.label}</Button>
            </div>
          </form>
        ) : props.children}
      </div>
    </div>
  );
}

