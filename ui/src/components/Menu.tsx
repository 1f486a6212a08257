import { useEffect, useId, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { Check, ChevronRight, Ellipsis, type LucideIcon } from "lucide-react";
import "./components.css";

export interface MenuItem {
  label: string;
  title?: string;
  onSelect?: () => void;
  checked?: boolean;
  submenu?: MenuItem[];
  disabled?: boolean;
  /// A second, quieter text after the label.
  detail?: string;
  /// A line shown under the item, which describes it (why it is disabled, say).
  note?: string;
  icon?: LucideIcon;
  /// With `checked`: an on/off item, where it is one choice among others otherwise.
  toggle?: boolean;
}

// The list is fixed to the window, so a scrolling panel never clips it: under
// its button, or above it where the window has more room there.
function placeBeside(button: HTMLElement | null): CSSProperties {
  if (!button) return {};
  const r = button.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) return {};
  const right = Math.max(4, window.innerWidth - r.right);
  const below = window.innerHeight - r.bottom;
  return below < 240 && r.top > below
    ? { position: "fixed", right, bottom: window.innerHeight - r.top + 2, maxHeight: r.top - 8, overflowY: "auto" }
    : { position: "fixed", right, top: r.bottom + 2, maxHeight: below - 8, overflowY: "auto" };
}

function ItemIcon({ item }: { item: MenuItem }) {
  if (item.checked) return <Check className="icon lead" aria-hidden="true" />;
  const Icon = item.icon;
  return Icon ? <Icon className="icon lead" aria-hidden="true" /> : <span className="menu-icon-space" aria-hidden="true" />;
}

/// A button (by default a "…" icon, `label` its name and tooltip) that opens
/// a list of actions, each with its icon.
export function Menu(props: {
  label: string;
  buttonText?: ReactNode;
  icon?: LucideIcon;
  items: MenuItem[];
  className?: string;
  title?: string;
  onOpen?: () => void;
}) {
  const [open, setOpen] = useState(false);
  const noteId = useId();
  const [place, setPlace] = useState<CSSProperties>({});
  const ref = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && setOpen(false);
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);
  // An open list takes the focus on its first item, so keys go on from there.
  useLayoutEffect(() => {
    if (open) ref.current?.querySelector<HTMLElement>('[role="menu"] :is(button:not([disabled]), summary)')?.focus();
  }, [open]);
  const render = (items: MenuItem[], style?: CSSProperties) => (
    <ul role="menu" className="menu-list" style={style}>
      {items.map((it, i) => (
        <li key={i} role="none">
          {it.submenu ? (
            <details className="menu-sub">
              <summary title={it.title}><ItemIcon item={it} />{it.label}<ChevronRight className="icon trail" aria-hidden="true" /></summary>
              {render(it.submenu)}
            </details>
          ) : (
            <button
              type="button"
              role={it.checked === undefined ? "menuitem" : it.toggle ? "menuitemcheckbox" : "menuitemradio"}
              aria-checked={it.checked}
              title={it.title}
              disabled={it.disabled}
              aria-describedby={it.note ? `${noteId}-${i}` : undefined}
              onClick={() => {
                // The focus goes back to the menu's button before the item
                // runs, so a dialog it opens returns it there.
                button.current?.focus();
                setOpen(false);
                it.onSelect?.();
              }}
            >
              <ItemIcon item={it} />
              {it.label}
              {it.detail && <span className="menu-detail">{it.detail}</span>}
            </button>
          )}
          {it.note && <p id={`${noteId}-${i}`} className="menu-note">{it.note}</p>}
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
          button.current?.focus();
        }
      }}
    >
      <button ref={button} type="button" className={props.buttonText ? undefined : "icon-button"} aria-label={props.label} title={props.title ?? props.label} aria-haspopup="menu" aria-expanded={open}
        onClick={() => {
          if (!open) {
            props.onOpen?.();
            setPlace(placeBeside(button.current));
          }
          setOpen(!open);
        }}>
        {props.buttonText ?? (props.icon ? <props.icon className="icon" /> : <Ellipsis className="icon" />)}
      </button>
      {open && render(props.items, place)}
    </div>
  );
}
