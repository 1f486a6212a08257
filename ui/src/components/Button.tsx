// Buttons of every view: one look, set by the variant, through the CSS variables.
import type { ButtonHTMLAttributes, ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import "./components.css";

/// "primary": the one main action of a view or dialog; "danger": one that
/// destroys; "quiet": a borderless one among many; "link": text that acts.
export type ButtonVariant = "default" | "primary" | "danger" | "quiet" | "link";

type NativeButton = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "icon" | "label">;

function classes(...names: unknown[]): string | undefined {
  return names.filter((n) => typeof n === "string" && n && n !== "default").join(" ") || undefined;
}

/// A text button, with a lucide icon before its text when given.
export function Button({ variant = "default", icon: Icon, className, children, type, ...rest }: NativeButton & {
  variant?: ButtonVariant;
  icon?: LucideIcon;
  children?: ReactNode;
}) {
  return (
    <button type={type ?? "button"} className={classes(variant, className)} {...rest}>
      {Icon && <Icon className="icon lead" aria-hidden="true" />}
      {children}
    </button>
  );
}

/// A button showing only its icon: the label is its accessible name and its tooltip.
export function IconButton({ icon: Icon, label, title, className, type, ...rest }: NativeButton & {
  icon: LucideIcon;
  label: string;
  /// A longer tooltip than the label, e.g. with its shortcut.
  title?: string;
}) {
  return (
    <button type={type ?? "button"} className={classes("icon-button", className)} aria-label={label} title={title ?? label} {...rest}>
      <Icon className="icon" aria-hidden="true" />
    </button>
  );
}
