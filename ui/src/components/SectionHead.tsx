// The title row of a collapsible section of a side column: the title opens
// and closes it, a quiet summary follows, a few actions sit on its right.
import type { ReactNode } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import "./components.css";

/// `open`/`onToggle`: the section's state, kept by its view.
export function SectionHead(props: { title: string; open: boolean; onToggle: () => void; summary?: ReactNode; children?: ReactNode }) {
  const Chevron = props.open ? ChevronDown : ChevronRight;
  return (
    <header className="section-head">
      <button type="button" className="section-title" aria-expanded={props.open} onClick={props.onToggle}>
        <Chevron className="icon" aria-hidden="true" />
        {props.title}
      </button>
      <span className="section-summary">{props.summary}</span>
      {props.children}
    </header>
  );
}
