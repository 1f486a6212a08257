import { useEffect, useId, useLayoutEffect, useRef, type ReactNode, type RefObject } from "react";
import { X } from "lucide-react";
import { Button, IconButton } from "./Button";
import { focusWithRing } from "./focus_ring";
import "./components.css";

/// Escape for the dialog `ref` while the focus is on the page's body, which a
/// control that went away, was disabled, or (in WebKit) was clicked leaves it
/// on, out of the dialog's own key handler: it runs `onEscape` when that
/// dialog is the topmost one, and marks the key handled.
export function useEscapeOnBody(ref: RefObject<HTMLElement | null>, onEscape: () => void): void {
  const run = useRef(onEscape);
  run.current = onEscape;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (document.activeElement && document.activeElement !== document.body) return;
      const open = document.querySelectorAll('[role="dialog"]');
      if (open.length === 0 || open[open.length - 1] !== ref.current) return;
      e.preventDefault();
      run.current();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [ref]);
}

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
/// it and goes back to where it was when it closes. A dialog whose body
/// changes (a second step) gives a new `focusKey`: the focus goes to the new
/// body's first control.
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
  focusKey?: string | number;
}) {
  const primary = props.primary;
  const id = useId();
  const ref = useRef<HTMLDivElement>(null);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  // Where the focus was, taken before the dialog moves it in.
  const before = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    before.current = document.activeElement as HTMLElement | null;
  }, []);
  useEscapeOnBody(ref, () => onClose.current());
  useEffect(() => () => {
    const back = before.current;
    if (back?.isConnected) focusWithRing(back);
  }, []);
  // Before the dialog is first drawn: its focus ring comes with that frame, not one after.
  useLayoutEffect(() => {
    const first = ref.current?.querySelector<HTMLElement>("input, textarea, select, button:not([disabled])");
    if (first) focusWithRing(first);
    else ref.current?.focus();
  }, [props.focusKey]);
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

