import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { Ellipsis } from "lucide-react";

/// A modal dialog: Escape and the backdrop close it, the focus starts inside
/// it and goes back to where it was when it closes.
export function Dialog(props: {
  title: string;
  description?: string;
  hideDescription?: boolean;
  onClose: () => void;
  className?: string;
  children: ReactNode;
}) {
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
        <h2 id={`${id}-t`} className="dialog-title">
          {props.title}
        </h2>
        {props.description && (
          <p id={`${id}-d`} className={props.hideDescription ? "visually-hidden" : "dialog-description"}>
            {props.description}
          </p>
        )}
        {props.children}
      </div>
    </div>
  );
}

export interface MenuItem {
  label: string;
  title?: string;
  onSelect?: () => void;
  checked?: boolean;
  submenu?: MenuItem[];
  disabled?: boolean;
  /// A second, quieter text after the label.
  detail?: string;
}

/// A button that opens a list of actions.
export function Menu(props: {
  label: string;
  buttonText?: ReactNode;
  items: MenuItem[];
  className?: string;
  title?: string;
  onOpen?: () => void;
}) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && setOpen(false);
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);
  const render = (items: MenuItem[]) => (
    <ul role="menu" className="menu-list">
      {items.map((it, i) => (
        <li key={i} role="none">
          {it.submenu ? (
            <details className="menu-sub">
              <summary title={it.title}>{it.label}</summary>
              {render(it.submenu)}
            </details>
          ) : (
            <button
              type="button"
              role={it.checked === undefined ? "menuitem" : "menuitemradio"}
              aria-checked={it.checked}
              title={it.title}
              disabled={it.disabled}
              onClick={() => {
                setOpen(false);
                it.onSelect?.();
              }}
            >
              {it.label}
              {it.detail && <span className="menu-detail">{it.detail}</span>}
            </button>
          )}
        </li>
      ))}
    </ul>
  );
  return (
    <div
      className={`menu ${props.className ?? ""}`}
      ref={ref}
      onKeyDown={(e) => {
        if (e.key === "Escape" && open) {
          e.stopPropagation();
          setOpen(false);
        }
      }}
    >
      <button type="button" aria-label={props.label} title={props.title ?? props.label} aria-haspopup="menu" aria-expanded={open}
        onClick={() => {
          if (!open) props.onOpen?.();
          setOpen(!open);
        }}>
        {props.buttonText ?? <Ellipsis className="icon" />}
      </button>
      {open && render(props.items)}
    </div>
  );
}
